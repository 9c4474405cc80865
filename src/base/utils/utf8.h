#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace base::utils {

// Stands for a byte that starts no valid UTF-8 sequence.
inline constexpr char32_t kInvalidRune = static_cast<char32_t>(-1);

// The character of UTF-8 text s at byte i (i < s.size()): its code point and byte length,
// or kInvalidRune and 1 for a byte that starts no valid (shortest-form, non-surrogate)
// sequence.
inline std::pair<char32_t, std::size_t> DecodeRune(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c0 = b(0);
    const std::size_t left = s.size() - i;
    auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
        return k < left && b(k) >= lo && b(k) <= hi;
    };
    if (c0 < 0x80) {
        return {c0, 1};
    }
    if (c0 >= 0xC2 && c0 <= 0xDF && cont(1)) {
        return {static_cast<char32_t>(((c0 & 0x1F) << 6) | (b(1) & 0x3F)), 2};
    }
    if (c0 >= 0xE0 && c0 <= 0xEF) {
        unsigned lo = c0 == 0xE0 ? 0xA0 : 0x80;
        unsigned hi = c0 == 0xED ? 0x9F : 0xBF;
        if (cont(1, lo, hi) && cont(2)) {
            return {
                static_cast<char32_t>(((c0 & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F)),
                3};
        }
    }
    if (c0 >= 0xF0 && c0 <= 0xF4) {
        unsigned lo = c0 == 0xF0 ? 0x90 : 0x80;
        unsigned hi = c0 == 0xF4 ? 0x8F : 0xBF;
        if (cont(1, lo, hi) && cont(2) && cont(3)) {
            return {static_cast<char32_t>(((c0 & 0x07) << 18) | ((b(1) & 0x3F) << 12) |
                                          ((b(2) & 0x3F) << 6) | (b(3) & 0x3F)),
                    4};
        }
    }
    return {kInvalidRune, 1};
}

// Appends the UTF-8 form of the code point r (at most U+10FFFF).
inline void AppendRune(std::string& out, char32_t r) {
    if (r < 0x80) {
        out.push_back(static_cast<char>(r));
    } else if (r < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (r >> 6)));
        out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    } else if (r < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (r >> 12)));
        out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (r >> 18)));
        out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    }
}

}  // namespace base::utils
