/*
 * Checks how the client's address is chosen from the peer address and the X-Forwarded-For entries.
 * The header counts only if the peer is a listed proxy; entries are then read from right to left,
 * past listed proxies, to the first address that is not listed.
 */
#include "base/webx/client_address.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "base/webx/http.h"

namespace {

using base::webx::ResolveClientAddress;

TEST(ResolveClientAddress, TrustsForwardedForOnlyFromListedProxies) {
    const std::vector<boost::asio::ip::address> trusted = {
        boost::asio::ip::make_address("10.0.0.1"), boost::asio::ip::make_address("10.0.0.2")};
    struct Case {
        std::string_view name, peer;
        std::vector<std::string_view> forwardedFor;
        std::string_view want;
    };
    const Case cases[] = {
        {"no header", "192.0.2.7", {}, "192.0.2.7"},
        {"untrusted peer: header ignored", "192.0.2.7", {"198.51.100.1"}, "192.0.2.7"},
        {"trusted proxy", "10.0.0.1", {"198.51.100.1"}, "198.51.100.1"},
        {"a spoofed left part stays unused", "10.0.0.1", {"6.6.6.6, 198.51.100.1"}, "198.51.100.1"},
        {"two trusted hops", "10.0.0.1", {"198.51.100.1, 10.0.0.2"}, "198.51.100.1"},
        {"several headers in order",
         "10.0.0.1",
         {"6.6.6.6", "198.51.100.1 ,10.0.0.2"},
         "198.51.100.1"},
        {"garbage ends the walk", "10.0.0.1", {"198.51.100.1, not-an-address"}, "10.0.0.1"},
        {"only trusted hops: the leftmost", "10.0.0.1", {"10.0.0.2"}, "10.0.0.2"},
        {"IPv4-mapped peer", "::ffff:10.0.0.1", {"2001:db8::5"}, "2001:db8::5"},
        {"unknown peer", "", {"198.51.100.1"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ResolveClientAddress(c.peer, c.forwardedFor, trusted), c.want);
    }
}

TEST(ResolveClientAddress, ReadsEveryForwardedForHeaderOfARequestInAnyLetterCase) {
    base::webx::HttpRequest req;
    req.remoteAddress = "127.0.0.1";
    req.headers = {
        {"x-forwarded-for", "6.6.6.6"}, {"Host", "h"}, {"X-FORWARDED-FOR", "198.51.100.1"}};
    // Text that is no address is dropped, so three entries give two.
    const auto trusted = base::webx::TrustedProxyAddresses({"127.0.0.1", "::1", "no-address"});
    ASSERT_EQ(trusted.size(), 2u);
    EXPECT_EQ(ResolveClientAddress(req, trusted), "198.51.100.1");
    // With no proxies listed, the same headers are ignored.
    EXPECT_EQ(ResolveClientAddress(req, {}), "127.0.0.1");
}

}  // namespace
