/*
 * Decides from an Accept-Encoding value whether gzip may be used. AcceptsGzip cuts the value at
 * commas, weightAboveZero judges the q parameter of each element, and an element naming gzip
 * outranks "*".
 */
#include "base/webx/accept_encoding.h"

#include <boost/beast/core/string.hpp>
#include <optional>

namespace base::webx {
namespace {

std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    // For an all-blank text first is npos, and substr would throw on it.
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The weight of one element "coding;q=0.5": false only for a weight of zero ("0", "0.000").
bool weightAboveZero(std::string_view params) {
    for (;;) {
        const auto semicolon = params.find(';');
        if (semicolon == std::string_view::npos) {
            return true;
        }
        // The first pass drops the coding name, as the caller hands over the whole element.
        params.remove_prefix(semicolon + 1);
        std::string_view param = trimmed(params.substr(0, params.find(';')));
        if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
            std::string_view value = trimmed(param.substr(2));
            // Judged by characters, not parsed: "0.000" has only zeros and points, "0.001" has a
            // 1. An empty value counts as zero.
            return value.find_first_not_of("0.") != std::string_view::npos;
        }
    }
}

}  // namespace

bool AcceptsGzip(std::string_view acceptEncoding) {
    std::optional<bool> gzip;
    std::optional<bool> any;
    while (!acceptEncoding.empty()) {
        const auto comma = acceptEncoding.find(',');
        std::string_view element = acceptEncoding.substr(0, comma);
        acceptEncoding =
            comma == std::string_view::npos ? std::string_view() : acceptEncoding.substr(comma + 1);
        const std::string_view coding = trimmed(element.substr(0, element.find(';')));
        const bool above = weightAboveZero(element);
        if (boost::beast::iequals(coding, "gzip") || boost::beast::iequals(coding, "x-gzip")) {
            // Of several gzip elements, one above zero is enough.
            gzip = gzip.value_or(false) || above;
        } else if (coding == "*") {
            any = above;
        }
    }
    // "gzip;q=0, *" gives false: gzip is named, so "*" is not consulted.
    return gzip ? *gzip : any.value_or(false);
}

}  // namespace base::webx
