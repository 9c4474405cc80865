/*
 * Computes an HMAC with the library's one-shot call and renders bytes as hexadecimal text. The raw
 * result of HmacSha256 can key another HMAC directly; LowerHex makes it printable.
 */
#include "base/ctx/keyed_digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace base::ctx {

std::string HmacSha256(std::string_view key, std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest,
             &size) == nullptr) {
        throw std::runtime_error("HMAC-SHA-256 failed");
    }
    // The explicit size matters, as a digest may contain zero bytes.
    return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string LowerHex(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // A negative char would give a negative index below. Byte 0xAF becomes 10 and 15, hence
        // "af".
        const auto b = static_cast<unsigned char>(c);
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

}  // namespace base::ctx
