/*
 * Compares addresses as 16 bytes, so one prefix loop serves both IPv4 and IPv6. Parse turns each
 * entry into bytes and a prefix length and gives up at the first bad one; Allows accepts an
 * address that lies inside at least one range. An empty list allows nothing, and text that is no
 * address is turned down.
 */
#include "base/metrics/address_allow_list.h"

#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <optional>

namespace base::metrics {
namespace {

namespace ip = boost::asio::ip;

// The 16 bytes of an address, IPv4 as "::ffff:a.b.c.d"; and whether it was IPv4.
std::optional<std::pair<std::array<std::uint8_t, 16>, bool>> bytesOf(std::string_view text) {
    boost::system::error_code ec;
    const ip::address address = ip::make_address(std::string(text), ec);
    if (ec) {
        return std::nullopt;
    }
    if (address.is_v4()) {
        const auto v6 = ip::make_address_v6(ip::v4_mapped, address.to_v4());
        return std::pair{v6.to_bytes(), true};
    }
    const auto v6 = address.to_v6();
    return std::pair{v6.to_bytes(), v6.is_v4_mapped()};
}

}  // namespace

biz::Expected<AddressAllowList> AddressAllowList::Parse(const std::vector<std::string>& entries) {
    AddressAllowList list;
    for (const auto& entry : entries) {
        const auto slash = entry.find('/');
        const auto parsed = bytesOf(std::string_view(entry).substr(0, slash));
        if (!parsed) {
            return biz::Error("not an IP address or CIDR range: " + entry);
        }
        Range range;
        range.bytes = parsed->first;
        const int width = parsed->second ? 32 : 128;
        int prefix = width;
        if (slash != std::string::npos) {
            const char* begin = entry.data() + slash + 1;
            const char* end = entry.data() + entry.size();
            const auto [at, ec] = std::from_chars(begin, end, prefix);
            if (ec != std::errc() || at != end || begin == end || prefix < 0 || prefix > width) {
                return biz::Error("not an IP address or CIDR range: " + entry);
            }
        }
        range.prefix = prefix + (128 - width);
        list.ranges_.push_back(range);
    }
    return list;
}

bool AddressAllowList::Allows(std::string_view address) const {
    const auto parsed = bytesOf(address);
    if (!parsed) {
        return false;
    }
    for (const auto& range : ranges_) {
        bool inside = true;
        for (int bit = 0; bit < range.prefix && inside; bit += 8) {
            const int bits = std::min(8, range.prefix - bit);
            const auto mask = static_cast<std::uint8_t>(0xff << (8 - bits));
            inside = (parsed->first[bit / 8] & mask) == (range.bytes[bit / 8] & mask);
        }
        if (inside) {
            return true;
        }
    }
    return false;
}

}  // namespace base::metrics
