/*
 * Computes the links that tie a row to the one before it, so that altering a row changes the links
 * recomputed after it. ChainInput serialises the previous link and the columns; NextChain hashes
 * that with SHA-256, while NextLink adds writer and number and uses an HMAC. Changing the framing
 * or the order of fields would make links already stored fail to verify.
 */
#include "base/ctx/operation_log_chain.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "base/ctx/keyed_digest.h"

namespace base::ctx {
namespace {

void appendField(std::string& out, std::optional<std::string_view> v) {
    if (!v) {
        // NULL gives "-" and empty text gives "0:", so the two never hash alike; "abc" gives
        // "3:abc".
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
    return LowerHex(std::string_view(reinterpret_cast<const char*>(digest), size));
}

std::string ChainKey(std::string_view auditKey, std::string_view secretKey) {
    std::string_view base = auditKey.empty() ? secretKey : auditKey;
    // An HMAC under an empty key would still yield 32 bytes, so the missing key has to be reported
    // before hashing.
    if (base.empty()) {
        return {};
    }
    // A key of its own, so that nothing sealed under secret-key ever matches a link.
    return HmacSha256(base, "opsconsole operation-log chain v1");
}

const std::string& KeylessChainKey() {
    static const std::string key =
        HmacSha256("", "opsconsole operation-log chain without a key v1");
    return key;
}

std::string NextLink(std::string_view key, std::string_view previousLink, const ChainedRow& row,
                     std::string_view writer, std::uint64_t seq) {
    std::string in = ChainInput(previousLink, row);
    appendField(in, writer);
    appendField(in, std::to_string(seq));
    return LowerHex(HmacSha256(key, in));
}

}  // namespace base::ctx
