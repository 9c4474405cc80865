#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base::webx {

// Where the first JSON value of a text ends, or why it cannot be read.
struct JsonScan {
    std::size_t end = 0;               // offset just past the first value
    std::optional<std::string> fault;  // set when no complete value could be read
};

// Scans the first JSON value of text, as a stream reader does: bytes after it are not
// examined. Faults: "EOF" for an empty or all-blank text, "unexpected EOF" for a value cut
// short, otherwise "invalid character 'x' <where>", e.g. "looking for beginning of value".
JsonScan ScanFirstJsonValue(std::string_view text);

}  // namespace base::webx
