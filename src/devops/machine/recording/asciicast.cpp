/*
 * Turns a terminal session into asciicast v2 text, appended to a string the caller owns. Header
 * and event lines are built the same way: fixed JSON framing around one free text, which goes
 * through the shared escaping routine so that arbitrary bytes cannot break the line. No state is
 * kept between calls, so the caller has to put the header first and the events after it in time
 * order.
 */
#include "devops/machine/recording/asciicast.h"

#include <fmt/format.h>

#include "base/utils/utf8.h"

namespace devops::machine::recording {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

void AppendJsonStringContents(std::string& out, std::string_view data) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t i = 0;
    while (i < data.size()) {
        // Runs of printable ASCII go out in one append.
        std::size_t run = i;
        while (run < data.size()) {
            auto c = static_cast<unsigned char>(data[run]);
            // DEL (0x7F) passes as it is, since JSON demands escapes only for the quote, the
            // backslash and bytes below 0x20.
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') {
                break;
            }
            ++run;
        }
        out.append(data.data() + i, run - i);
        i = run;
        // The run may have reached the end of data; without this check data[i] below would read
        // past it.
        if (i == data.size()) {
            break;
        }
        auto c = static_cast<unsigned char>(data[i]);
        if (c >= 0x80) {
            auto [rune, size] = base::utils::DecodeRune(data, i);
            if (rune == base::utils::kInvalidRune) {
                out.append(kReplacement);
            } else {
                out.append(data.data() + i, size);
            }
            // Invalid input advances by the decoder's size too, so the loop ends only if that size
            // is at least 1.
            i += size;
            continue;
        }
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            default:
                out.append("\\u00");
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
        }
        ++i;
    }
}

void AppendAsciicastHeader(std::string& out, int width, int height, std::int64_t timestamp,
                           std::string_view title) {
    // In a format string "{{" stands for one literal brace; the piece after it is appended
    // unformatted and so has single braces.
    out += fmt::format(R"({{"version": 2, "width": {}, "height": {}, "timestamp": {}, )", width,
                       height, timestamp);
    out += R"("env": {"TERM": "xterm"}, "title": ")";
    AppendJsonStringContents(out, title);
    out += "\"}\n";
}

void AppendAsciicastEvent(std::string& out, double seconds, char code, std::string_view data) {
    // code goes in unescaped, so it must be a character JSON takes literally. At 1.5 seconds an
    // 'o' event begins [1.500000, "o", ".
    out += fmt::format("[{:.6f}, \"{}\", \"", seconds, code);
    AppendJsonStringContents(out, data);
    out += "\"]\n";
}

}  // namespace devops::machine::recording
