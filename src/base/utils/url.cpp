/*
 * Decodes percent-escapes and looks up one parameter in a raw query string; the lookup splits on
 * the raw "&" and "=" before decoding, so an escaped %26 or %3D never acts as a separator.
 */
#include "base/utils/url.h"

#include "base/utils/integer_text.h"

namespace base::utils {

std::string UrlDecode(std::string_view text, bool plusAsBlank) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // The bound leaves room for both digits: "%41" has size 3, so 0 + 2 < 3 holds and 4 * 16 +
        // 1 gives "A".
        if (c == '%' && i + 2 < text.size()) {
            int hi = HexDigitValue(text[i + 1]);
            int lo = HexDigitValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += (plusAsBlank && c == '+') ? ' ' : c;
    }
    return out;
}

std::optional<std::string> QueryValue(std::string_view rawQuery, std::string_view name) {
    while (!rawQuery.empty()) {
        auto amp = rawQuery.find('&');
        std::string_view pair = rawQuery.substr(0, amp);
        rawQuery = amp == std::string_view::npos ? std::string_view{} : rawQuery.substr(amp + 1);
        if (pair.empty()) {
            continue;
        }
        auto eq = pair.find('=');
        std::string key = UrlDecode(pair.substr(0, eq), true);
        if (key == name) {
            // A name without "=" is present with an empty value, which differs from nullopt.
            return eq == std::string_view::npos ? std::string{}
                                                : UrlDecode(pair.substr(eq + 1), true);
        }
    }
    return std::nullopt;
}

}  // namespace base::utils
