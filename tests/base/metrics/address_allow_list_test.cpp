/*
 * Parses lists of IP addresses and CIDR ranges and checks which client addresses they let in.
 * Parsing gives either a list or an error that names the bad entry, so each test looks at the
 * error before it uses the list. An address that matches no entry is refused, as is text that is
 * no address.
 */
#include "base/metrics/address_allow_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using base::metrics::AddressAllowList;

TEST(AddressAllowList, MatchesAddressesAndRanges) {
    auto list =
        AddressAllowList::Parse({"127.0.0.0/8", "::1", "10.1.0.0/16", "fd00::/8", "192.168.5.7"});
    ASSERT_FALSE(list.has_error()) << list.error().Message();
    struct Case {
        std::string address;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.1", true},
        {"127.255.0.9", true},
        {"128.0.0.1", false},
        {"::1", true},
        {"::2", false},
        {"10.1.200.3", true},
        {"10.2.0.1", false},
        {"fd12::5", true},
        {"fe80::1", false},
        {"192.168.5.7", true},
        {"192.168.5.8", false},
        {"::ffff:127.0.0.1", true},
        {"::ffff:10.2.0.1", false},
        {"not an address", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(list->Allows(c.address), c.allowed);
    }
}

// An empty list is valid and closes access; it does not mean that there is no restriction.
TEST(AddressAllowList, EmptyListAllowsNobody) {
    auto list = AddressAllowList::Parse({});
    ASSERT_FALSE(list.has_error());
    EXPECT_FALSE(list->Allows("127.0.0.1"));
}

TEST(AddressAllowList, RefusesWhatIsNoAddressOrRangeNamingIt) {
    // Host names are not resolved. A prefix must be a number from 0 to 32 for IPv4 and to 128 for
    // IPv6, so 33, 129, an empty one, a letter and -1 all fail.
    for (const char* entry :
         {"localhost", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/x", "1.2.3.4/-1"}) {
        SCOPED_TRACE(entry);
        auto list = AddressAllowList::Parse({entry});
        ASSERT_TRUE(list.has_error());
        EXPECT_NE(list.error().Message().find(entry), std::string::npos);
    }
}

TEST(AddressAllowList, ZeroPrefixAllowsEveryAddressOfItsFamily) {
    auto list = AddressAllowList::Parse({"0.0.0.0/0"});
    ASSERT_FALSE(list.has_error());
    EXPECT_TRUE(list->Allows("203.0.113.9"));
    EXPECT_FALSE(list->Allows("2001:db8::1"));
}

}  // namespace
