#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// The hash chain of t_operation_log, shared by the writer and the verifier: each row's chain
// is the lowercase hex SHA-256 over the previous row's chain ("" before the first row) and
// the row's own columns as stored, so an edited, deleted or reordered row breaks it.
namespace base::ctx {

// The columns of a row in the text form the server gives them back (NULL as nullopt),
// in this order: time ("YYYY-MM-DD hh:mm:ss.ffffff"), level, uid, uname, method, path,
// client_address, description, duration_ms, param, message.
inline constexpr std::size_t kChainedColumns = 11;
using ChainedRow = std::array<std::optional<std::string_view>, kChainedColumns>;

// The hashed bytes: the previous chain, then each column, each as "<length>:<bytes>" (NULL as
// "-"), so that no two rows serialise alike.
std::string ChainInput(std::string_view previousChain, const ChainedRow& row);

// hex(SHA-256(ChainInput(previousChain, row))).
std::string NextChain(std::string_view previousChain, const ChainedRow& row);

}  // namespace base::ctx
