#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace base::starter {

// Whether a request's body length can be trusted (RFC 9112 §6): a Transfer-Encoding must
// name exactly one coding, a final "chunked", on HTTP/1.1 and without a Content-Length.
enum class Framing {
    Trusted,
    Refused,         // 400 and close: the next request could hide in this one's body
    NotImplemented,  // 501 and close: framed by chunked, but under a coding not understood
};

Framing CheckFraming(const boost::beast::http::request_header<>& header);

}  // namespace base::starter
