#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace base::utils {

// Stands for a byte that starts no valid UTF-8 sequence.
inline constexpr char32_t kInvalidRune = static_cast<char32_t>(-1);

namespace detail {
// The length of the sequence that lead byte c starts (1 for ASCII), or 0 for a byte that
// starts none (a continuation byte, C0, C1, F5..FF).
inline constexpr std::size_t utf8Length(unsigned char c) {
    return c < 0x80 ? 1 : c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
}
// How many bytes of the sequence led by s[i] (of length need) are present and valid: the
// second byte's range excludes overlong forms, surrogates and values above U+10FFFF.
inline std::size_t utf8ValidBytes(std::string_view s, std::size_t i, std::size_t need) {
    const auto c0 = static_cast<unsigned char>(s[i]);
    std::size_t k = 1;
    for (; k < need && i + k < s.size(); ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        const unsigned lo = k == 1 && c0 == 0xE0 ? 0xA0 : k == 1 && c0 == 0xF0 ? 0x90 : 0x80;
        const unsigned hi = k == 1 && c0 == 0xED ? 0x9F : k == 1 && c0 == 0xF4 ? 0x8F : 0xBF;
        if (b < lo || b > hi) {
            break;
        }
    }
    return k;
}
}  // namespace detail

// The byte length of the valid (shortest-form, non-surrogate, at most U+10FFFF) UTF-8
// sequence at s[i] (i < s.size()), or 0 when none starts there, a cut-off one included.
inline std::size_t Utf8Width(std::string_view s, std::size_t i) {
    const std::size_t need = detail::utf8Length(static_cast<unsigned char>(s[i]));
    if (need <= 1) {
        return need;
    }
    return detail::utf8ValidBytes(s, i, need) == need ? need : 0;
}

// Whether s[i..] is the valid beginning of a sequence that the text ends before completing.
inline bool IsCutUtf8(std::string_view s, std::size_t i) {
    const std::size_t need = detail::utf8Length(static_cast<unsigned char>(s[i]));
    const std::size_t left = s.size() - i;
    return need > left && detail::utf8ValidBytes(s, i, need) == left;
}

// The character of UTF-8 text s at byte i (i < s.size()): its code point and byte length,
// or kInvalidRune and 1 for a byte that starts no valid sequence (see Utf8Width).
inline std::pair<char32_t, std::size_t> DecodeRune(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) {
        return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]));
    };
    switch (Utf8Width(s, i)) {
        case 1:
            return {b(0), 1};
        case 2:
            return {((b(0) & 0x1F) << 6) | (b(1) & 0x3F), 2};
        case 3:
            return {((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F), 3};
        case 4:
            return {((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) |
                        (b(3) & 0x3F),
                    4};
        default:
            return {kInvalidRune, 1};
    }
}

// Text with every byte that is not part of a valid UTF-8 sequence replaced by U+FFFD.
inline std::string ValidUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t width = Utf8Width(s, i);
        if (width == 0) {
            out += "\xef\xbf\xbd";
            ++i;
        } else {
            out.append(s.substr(i, width));
            i += width;
        }
    }
    return out;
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
