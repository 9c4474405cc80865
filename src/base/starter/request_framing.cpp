/*
 * Judges the framing from the header alone. All Transfer-Encoding fields are read as one
 * comma-separated list, and the verdict rests on how many codings it names, how many are chunked
 * and whether the last one is.
 */
#include "base/starter/request_framing.h"

#include <boost/beast/core/string.hpp>
#include <string_view>

namespace base::starter {
namespace {

namespace http = boost::beast::http;

std::string_view trimmed(std::string_view s) {
    auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    // A non-blank exists here, so the second search cannot fail: " gzip " gives first 1, last 4,
    // length 4.
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

Framing CheckFraming(const http::request_header<>& header) {
    auto [first, last] = header.equal_range(http::field::transfer_encoding);
    if (first == last) {
        return Framing::Trusted;
    }
    if (header.version() < 11 || header.count(http::field::content_length) != 0) {
        return Framing::Refused;
    }
    // Every coding of every Transfer-Encoding field, in order; only the last may be chunked.
    int codings = 0;
    int chunked = 0;
    bool lastChunked = false;
    for (auto it = first; it != last; ++it) {
        std::string_view rest = it->value();
        for (;;) {
            auto comma = rest.find(',');
            std::string_view coding = trimmed(rest.substr(0, comma));
            // Parameters (";q=...") belong to the coding, so "chunked;x" is not chunked.
            if (coding.empty()) {
                // An empty element, as in "chunked," or "gzip,,chunked", refuses the request.
                return Framing::Refused;
            }
            ++codings;
            lastChunked = boost::beast::iequals(coding, "chunked");
            chunked += lastChunked ? 1 : 0;
            if (comma == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(comma + 1);
        }
    }
    // "chunked, gzip" fails the first test and "chunked, chunked" the second; "gzip, chunked"
    // passes both with codings 2, so it is NotImplemented.
    if (!lastChunked || chunked != 1) {
        return Framing::Refused;
    }
    return codings == 1 ? Framing::Trusted : Framing::NotImplemented;
}

}  // namespace base::starter
