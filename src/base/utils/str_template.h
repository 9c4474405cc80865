#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/utils/map_value.h"

namespace base::utils {

// Text operations that count characters (UTF-8 code points; a byte that starts no valid
// sequence counts as one character), never bytes. A blank is U+0020 only.

// The number of characters of s.
std::int64_t StrLen(std::string_view s);

// s without its leading and trailing blanks.
std::string StrTrim(std::string_view s);

// The characters of s from begin up to, not including, end. begin is clamped to [0, length]
// and end to at most the length; an end below the clamped begin (or below 0) raises
// biz::Failure.
std::string SubString(std::string_view s, std::int64_t begin, std::int64_t end);

// The character position of the first occurrence of sub in s, -1 when it does not occur,
// 0 when sub is empty.
std::int64_t UnicodeIndex(std::string_view s, std::string_view sub);

// Walks the template tmpl ("literal{name}literal{name}...") and the output text side by side
// and stores, for each placeholder, the text found in its place (trimmed of blanks) in m
// under its name, replacing an entry already there. A placeholder's value starts as many
// characters into the current text as its literal prefix is long, and ends at the first
// occurrence of the literal after it (its delimiter). Raises biz::Failure when a delimiter
// is missing from the text or stands before the value's start, or a "}" is missing or stands
// before the "{"; entries stored before stay in m.
void ReverStrTemplate(std::string_view tmpl, std::string_view str, ValueMap& m);

}  // namespace base::utils
