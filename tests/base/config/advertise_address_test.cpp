/*
 * Checks the address a server advertises: a bare host, bracketed IPv6 included, gets the
 * configured port, while an address with its own port or an empty one comes back unchanged.
 */
#include <gtest/gtest.h>

#include "base/config/config.h"

namespace {

TEST(AdvertiseAddressTest, AHostAloneGetsThisServersPort) {
    struct Case {
        const char* address;
        const char* want;
    };
    constexpr Case kCases[] = {
        {"", ""},
        {"10.0.0.1", "10.0.0.1:8080"},
        {"10.0.0.1:9000", "10.0.0.1:9000"},
        {"web-1", "web-1:8080"},
        {"[::1]", "[::1]:8080"},
        {"[fd00::2]:9000", "[fd00::2]:9000"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.address);
        base::config::Server s;
        s.Port = 8080;
        s.AdvertiseAddress = c.address;
        EXPECT_EQ(s.AdvertiseHostPort(), c.want);
    }
}

}  // namespace
