/*
 * Derives snake_case names in two passes. The first turns known initialisms into capitalised
 * words, so the second can place underscores just by looking at neighbouring characters. Letter
 * case is handled for ASCII alone, independent of the locale.
 */
#include "base/utils/naming.h"

namespace base::utils {
namespace {

// Tried in this order at every position; the first that matches is rewritten.
constexpr std::string_view kInitialisms[] = {
    "API", "ASCII", "CPU", "CSS",  "DNS", "EOF", "GUID", "HTML", "HTTP", "HTTPS", "ID",
    "IP",  "JSON",  "LHS", "QPS",  "RAM", "RHS", "RPC",  "SLA",  "SMTP", "SSH",   "TLS",
    "TTL", "UID",   "UI",  "UUID", "URI", "URL", "UTF8", "VM",   "XML",  "XSRF",  "XSS",
};

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
char toLower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// Each initialism keeps only its first letter in upper case: ID -> Id.
std::string titleInitialisms(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        bool matched = false;
        for (std::string_view word : kInitialisms) {
            // Table order decides, not length: HTTPS matches HTTP first and becomes HttpS, hence
            // http_s. Reordering the table changes the names produced.
            if (name.substr(i, word.size()) == word) {
                out += word[0];
                for (std::size_t k = 1; k < word.size(); ++k) {
                    out += toLower(word[k]);
                }
                i += word.size();
                matched = true;
                break;
            }
        }
        if (!matched) {
            out += name[i++];
        }
    }
    return out;
}

}  // namespace

std::string SnakeCase(std::string_view name) {
    const std::string value = titleInitialisms(name);
    std::string out;
    out.reserve(value.size() + value.size() / 2);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (!isUpper(c)) {
            out += c;
            continue;
        }
        // In XYZName, Z has capitals on both sides and stays in the run, while N precedes a
        // lower-case letter and opens a word, giving xyz_name. A digit before a capital counts as
        // a non-capital, so the capital starts a word.
        const bool afterCapital = i > 0 && isUpper(value[i - 1]);
        const bool beforeLower = i + 1 < value.size() && isLower(value[i + 1]);
        const bool startsWord = i > 0 && (!afterCapital || beforeLower);
        // An underscore already present on either side replaces the inserted one: User_Name gives
        // user_name, and aB_c gives ab_c.
        const bool nextToUnderscore =
            (!out.empty() && out.back() == '_') || (i + 1 < value.size() && value[i + 1] == '_');
        if (startsWord && !nextToUnderscore) {
            out += '_';
        }
        out += toLower(c);
    }
    return out;
}

}  // namespace base::utils
