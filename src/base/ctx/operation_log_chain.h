#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The hash chains of t_operation_log, shared by the writer and the verifier.
//
// Each writer (a server instance, the row's `writer`) keeps a chain of its own: its rows are
// numbered 1, 2, ... in `seq`, and each row's chain is the lowercase hex HMAC-SHA-256, under a
// key the database never holds, over the writer's previous row's chain ("" before its first
// row), the row's own columns as stored, the writer and the number. No writer waits for
// another, and no one who can only write the table can make a link that verifies.
//
// A server without a key on a Galera node still keeps writers' chains (a lock of one node
// cannot order the rows of all), linked under KeylessChainKey, which anyone can compute: such
// links show accidents and careless edits, not forgeries. Elsewhere, rows without a writer
// (written before the writers' chains, or by a server without a key) form one chain in id
// order, with plain SHA-256 and no writer or number.
namespace base::ctx {

// The columns of a row in the text form the server gives them back (NULL as nullopt),
// in this order: time ("YYYY-MM-DD hh:mm:ss.ffffff"), level, uid, uname, method, path,
// client_address, description, duration_ms, param, message.
inline constexpr std::size_t kChainedColumns = 11;
using ChainedRow = std::array<std::optional<std::string_view>, kChainedColumns>;

// The hashed bytes: the previous chain, then each column, each as "<length>:<bytes>" (NULL as
// "-"), so that no two rows serialise alike.
std::string ChainInput(std::string_view previousChain, const ChainedRow& row);

// hex(SHA-256(ChainInput(previousChain, row))): the link of a row without a writer.
std::string NextChain(std::string_view previousChain, const ChainedRow& row);

// The key of the writers' chains: HMAC-SHA-256 over a fixed label, keyed with auditKey when
// it is set, else with secretKey; empty when both are empty (then rows get no writer).
std::string ChainKey(std::string_view auditKey, std::string_view secretKey);

// The key of the writers' chains of a server that has neither key: fixed and public.
const std::string& KeylessChainKey();

// hex(HMAC-SHA-256(key, ChainInput(previousLink, row) followed by writer and seq, framed
// alike)): the link of row number seq of writer.
std::string NextLink(std::string_view key, std::string_view previousLink, const ChainedRow& row,
                     std::string_view writer, std::uint64_t seq);

}  // namespace base::ctx
