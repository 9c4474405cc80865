/*
 * Serialises a row behind the previous chain and hashes the result, so each chain value depends on
 * the rows before it.
 */
#include "base/ctx/operation_log_chain.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace base::ctx {
namespace {

// The text "ab" gives "2:ab", an empty text "0:" and NULL "-", so NULL and empty stay distinct and
// a colon inside a value cannot shift a boundary.
void appendField(std::string& out, std::optional<std::string_view> v) {
    if (!v) {
        out += '-';
        return;
    }
    out += std::to_string(v->size());
    out += ':';
    out.append(*v);
}

}  // namespace

std::string ChainInput(std::string_view previousChain, const ChainedRow& row) {
    std::string in;
    appendField(in, previousChain);
    for (const auto& v : row) {
        appendField(in, v);
    }
    return in;
}

std::string NextChain(std::string_view previousChain, const ChainedRow& row) {
    const std::string in = ChainInput(previousChain, row);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(in.data(), in.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    // The high half of each byte comes first: 0xAF becomes "af".
    for (unsigned int i = 0; i < size; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xF];
    }
    return hex;
}

}  // namespace base::ctx
