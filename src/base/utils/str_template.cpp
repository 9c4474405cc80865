/*
 * Recovers placeholder values from an output text by working in character positions.
 * ReverStrTemplate keeps shrinking copies of template and text, handles one placeholder per pass
 * and makes its cuts with the public helpers. Those helpers walk the UTF-8 text through DecodeRune
 * to turn positions into byte offsets and back.
 */
#include "base/utils/str_template.h"

#include <fmt/format.h>

#include "base/biz/failure.h"
#include "base/utils/utf8.h"

namespace base::utils {

namespace {

// The byte offset of character position pos of s (pos <= length).
std::size_t byteOffset(std::string_view s, std::int64_t pos) {
    std::size_t i = 0;
    for (std::int64_t n = 0; n < pos && i < s.size(); ++n) {
        i += DecodeRune(s, i).second;
    }
    return i;
}

}  // namespace

std::int64_t StrLen(std::string_view s) {
    std::int64_t n = 0;
    for (std::size_t i = 0; i < s.size(); i += DecodeRune(s, i).second) {
        ++n;
    }
    return n;
}

std::string StrTrim(std::string_view s) {
    std::size_t first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    std::size_t last = s.find_last_not_of(' ');
    return std::string(s.substr(first, last - first + 1));
}

std::string SubString(std::string_view s, std::int64_t begin, std::int64_t end) {
    const std::int64_t length = StrLen(s);
    if (begin < 0) {
        begin = 0;
    }
    if (begin > length) {
        begin = length;
    }
    if (end > length) {
        end = length;
    }
    // For abc, begin 5 and end 9 both become 3 and give an empty text. An end of -1, as
    // UnicodeIndex returns for no match, raises, and ReverStrTemplate relies on that for a missing
    // brace or delimiter.
    if (end < 0 || end < begin) {
        throw biz::Failure(fmt::format("slice bounds out of range [{}:{}]", begin, end));
    }
    const std::size_t from = byteOffset(s, begin);
    // Counting on from the first offset avoids walking the start of s twice.
    const std::size_t to = from + byteOffset(s.substr(from), end - begin);
    return std::string(s.substr(from, to - from));
}

std::int64_t UnicodeIndex(std::string_view s, std::string_view sub) {
    std::size_t at = s.find(sub);
    if (at == std::string_view::npos) {
        return -1;
    }
    return StrLen(s.substr(0, at));
}

void ReverStrTemplate(std::string_view tmpl, std::string_view str, ValueMap& m) {
    std::string t(tmpl);
    std::string s(str);
    while (true) {
        const std::int64_t p = UnicodeIndex(t, "{");
        const std::int64_t q = UnicodeIndex(t, "}");
        std::string key = SubString(t, p + 1, q);
        // Template and text are both trimmed after a cut, so the next prefix lines up again. With
        // id={a} on {b} and id=7 on 9, the first pass stores 7 and leaves "on {b}" and "on 9"; the
        // second starts at position 3 and stores 9.
        std::string rest = StrTrim(SubString(t, q + 1, StrLen(t)));

        const std::int64_t nextOpen = UnicodeIndex(rest, "{");
        std::string delimiter = nextOpen < 0 ? rest : SubString(rest, 0, nextOpen);
        // With no literal after the placeholder the value runs to the end of s, so {x}{y} on 12
        // stores 12 for x and an empty text for y.
        const std::int64_t e = delimiter.empty() ? StrLen(s) : UnicodeIndex(s, delimiter);

        std::string value = StrTrim(SubString(s, p, e));
        const std::int64_t valueLength = StrLen(value);
        m[key] = value;
        if (nextOpen < 0) {
            return;
        }

        // The rest of the output follows the first occurrence of the value, which is not
        // necessarily where it was taken from.
        const std::int64_t a = value.empty() ? 0 : UnicodeIndex(s, value);
        s = StrTrim(SubString(s, a + valueLength, StrLen(s)));
        t = std::move(rest);
    }
}

}  // namespace base::utils
