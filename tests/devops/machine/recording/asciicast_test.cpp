/*
 * Checks the writing of terminal recordings in asciicast version 2: a header line followed by one
 * JSON array per event. Terminal output may hold arbitrary bytes, so the escaping is tested on its
 * own first, then as part of whole lines.
 */
#include "devops/machine/recording/asciicast.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <string_view>

namespace {

using devops::machine::recording::AppendAsciicastEvent;
using devops::machine::recording::AppendAsciicastHeader;
using devops::machine::recording::AppendJsonStringContents;

TEST(AsciicastTest, StringContentsAreValidJsonForAnyBytes) {
    struct Case {
        std::string_view name, input, want;
    };
    // Each byte that belongs to no valid UTF-8 sequence becomes its own replacement character, EF
    // BF BD. The three bytes of an encoded surrogate therefore give three of them, and a sequence
    // cut after two bytes gives two. Valid sequences and DEL pass through unchanged.
    const Case kCases[] = {
        {"plain", "ls -l", "ls -l"},
        {"quote and backslash", "a\"b\\c", R"(a\"b\\c)"},
        {"line ends and tab", "\r\n\t", R"(\r\n\t)"},
        {"escape and bell", "\x1b[1m\x07", R"(\u001b[1m\u0007)"},
        {"NUL", std::string_view("a\0b", 3), R"(a\u0000b)"},
        {"DEL stays", "\x7f", "\x7f"},
        {"two and three bytes", "é中", "é中"},
        {"four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"lone continuation", "a\x80z", "a\xEF\xBF\xBDz"},
        {"cut sequence", "\xE4\xB8", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"byte ff", "\xff", "\xEF\xBF\xBD"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string out;
        AppendJsonStringContents(out, c.input);
        EXPECT_EQ(out, c.want);
        // Whatever came in, the line parses as JSON.
        EXPECT_NO_THROW(boost::json::parse("\"" + out + "\""));
    }
}

TEST(AsciicastTest, HeaderAndEventLines) {
    // All three calls append to the same string, each ending its line. Times have six decimals, so
    // 0.0601234567 is written as 0.060123.
    std::string out;
    AppendAsciicastHeader(out, 120, 30, 1766288646, "ops@web\"1\"");
    AppendAsciicastEvent(out, 0.0601234567, 'o', "hi\r\n");
    AppendAsciicastEvent(out, 1.5, 'r', "100x40");
    EXPECT_EQ(out,
              "{\"version\": 2, \"width\": 120, \"height\": 30, \"timestamp\": 1766288646, "
              "\"env\": {\"TERM\": \"xterm\"}, \"title\": \"ops@web\\\"1\\\"\"}\n"
              "[0.060123, \"o\", \"hi\\r\\n\"]\n"
              "[1.500000, \"r\", \"100x40\"]\n");
}

}  // namespace
