#pragma once

#include <boost/beast/websocket/rfc6455.hpp>
#include <cstdint>
#include <string_view>

#include "base/biz/error.h"

namespace base::webx {

// What the client is told of a server-side failure of each kind, in one place. The failure's
// own message goes to the log only: clients get the system's words.
struct ErrorAnswer {
    // The envelope of an HTTP answer the failure ends, and the close reason of a WebSocket
    // it ends once the connection is taken over.
    std::int16_t EnvelopeCode;
    std::string_view Text;
    // The close frame of a terminal the failure refuses after the upgrade; an empty reason
    // leaves the refusing code's own words.
    boost::beast::websocket::close_code CloseCode;
    std::string_view RefusalReason;
};

const ErrorAnswer& AnswerFor(biz::ErrorCode code);

}  // namespace base::webx
