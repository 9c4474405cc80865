#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace devops::machine::recording {

// The first line of an asciicast v2 file: {"version": 2, "width", "height", "timestamp" (Unix
// seconds), "env": {"TERM": "xterm"}, "title"}, ended by a line feed.
void AppendAsciicastHeader(std::string& out, int width, int height, std::int64_t timestamp,
                           std::string_view title);

// One event line [seconds, "code", "data"] ended by a line feed; seconds with microsecond
// precision. data may hold any bytes: the line is valid JSON whatever they are, with each
// byte that starts no valid UTF-8 sequence written as U+FFFD. (The terminal stream holds back
// a character split between two flushes, so only bytes that are invalid in the shell's own
// output are replaced, and only in the recording.)
void AppendAsciicastEvent(std::string& out, double seconds, char code, std::string_view data);

// Appends data as the contents of a JSON string (without the quotes), as above.
void AppendJsonStringContents(std::string& out, std::string_view data);

}  // namespace devops::machine::recording
