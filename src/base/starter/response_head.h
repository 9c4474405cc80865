#pragma once

#include <boost/beast/http/message.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/webx/http.h"

namespace base::starter {

// The status line and headers of the router's answer, ending in the blank line. The headers
// are those committed with the status when a handler committed it early; the framing
// headers (Date, Content-Type when missing, Content-Length, Connection) are the server's own,
// and X-Content-Type-Options: nosniff is added unless the handler set it. `body` is the body held
// in memory, if any, used only to sniff a missing content type; bodyBytes is the length announced.
std::string ResponseHead(const boost::beast::http::request_header<>& req,
                         const webx::HttpResponse& resp, std::string_view body,
                         std::uint64_t bodyBytes, bool keepAlive);

// Whether an answer with this status carries a body.
bool BodyAllowed(int status);

// A plain-text answer that ends the connection, such as "400 Bad Request"; extraHeaders are
// whole header lines ("Retry-After: 1\r\n").
std::string RefusalAnswer(std::string_view status, std::string_view extraHeaders = {});

}  // namespace base::starter
