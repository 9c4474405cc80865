#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace fuzz {

// The fuzzer's bytes as text.
inline std::string_view Text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Two texts from one input: the bytes before the first NUL and the bytes after it (empty when
// there is none), for parsers that take two inputs.
inline std::pair<std::string_view, std::string_view> SplitAtNul(std::string_view text) {
    auto nul = text.find('\0');
    if (nul == std::string_view::npos) {
        return {text, {}};
    }
    return {text.substr(0, nul), text.substr(nul + 1)};
}

}  // namespace fuzz
