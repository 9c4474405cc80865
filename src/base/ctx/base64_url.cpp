/*
 * Converts between bytes and base64url text. Encoding takes three bytes at a time and writes a
 * shorter last group without padding. Decoding strips acceptable padding, then shifts six bits per
 * character into an accumulator and takes out a byte whenever eight are ready.
 */
#include "base/ctx/base64_url.h"

#include <array>
#include <cstdint>

namespace base::ctx {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> makeReverse() {
    std::array<std::int8_t, 256> rev{};
    // -1 marks bytes outside the alphabet; 0 would not do, as it is the value of "A".
    rev.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        rev[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return rev;
}

constexpr std::array<std::int8_t, 256> kReverse = makeReverse();

}  // namespace

std::string Base64UrlEncode(std::string_view bytes) {
    std::string out;
    // The exact length, rounded up: 1, 2 and 3 bytes give 2, 3 and 4 characters.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 |
                          static_cast<unsigned char>(bytes[i + 1]) << 8 |
                          static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += kAlphabet[n >> 6 & 63];
        out += kAlphabet[n & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // The missing bytes count as zero bits: "M" (0x4D) splits into 19 and 16, giving "TQ".
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
    } else if (rest == 2) {
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 |
                          static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += kAlphabet[n >> 6 & 63];
    }
    return out;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
    // A part whose length is not a multiple of four is padded first, so "QQ", "QQ=" and
    // "QQ==" all read as the same byte; "=" is accepted only where it completes the last
    // group of four.
    std::size_t padded = text.size() + (4 - text.size() % 4) % 4;
    std::size_t padding = padded - text.size();
    // Missing and stripped padding together never exceed two: "QQ=" starts at 1 and loses one "=",
    // while "QUJD=" starts at 3, keeps its "=" and is refused.
    while (padding < 2 && !text.empty() && text.back() == '=') {
        text.remove_suffix(1);
        ++padding;
    }
    // A single leftover character carries six bits, too few for a byte.
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    std::string out(text.size() * 3 / 4, '\0');
    std::size_t o = 0;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        std::int8_t v = kReverse[static_cast<unsigned char>(c)];
        if (v < 0) {
            return std::nullopt;
        }
        acc = (acc << 6 | static_cast<std::uint32_t>(v)) & 0xffffff;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[o++] = static_cast<char>(acc >> bits & 0xff);
        }
    }
    // Leftover bits must be zero: "QQ" leaves 0000 and passes, "QR" leaves 0001 and is refused.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        return std::nullopt;
    }
    return out;
}

}  // namespace base::ctx
