#pragma once

#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace base::webx {

struct HttpRequest;

// The addresses of server.trusted-proxies; a text that is not an IP address is logged and
// left out.
std::vector<boost::asio::ip::address> TrustedProxyAddresses(
    const std::vector<std::string>& configured);

// The client address of a request: the peer's, or, while the peer is one of `trusted`, the
// hop before it in X-Forwarded-For (values in the order received, each a comma-separated list;
// the rightmost entry is the nearest hop). An entry that is not an IP address ends the walk.
std::string ResolveClientAddress(std::string_view peer,
                                 const std::vector<std::string_view>& forwardedFor,
                                 const std::vector<boost::asio::ip::address>& trusted);

// ResolveClientAddress of the request's peer (remoteAddress) and its X-Forwarded-For headers.
std::string ResolveClientAddress(const HttpRequest& req,
                                 const std::vector<boost::asio::ip::address>& trusted);

}  // namespace base::webx
