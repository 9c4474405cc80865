#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/biz/error.h"

namespace base::metrics {

// Addresses and CIDR ranges ("127.0.0.0/8", "::1", "10.1.0.0/16", "fd00::/8"). An IPv4 address
// written in IPv6 form ("::ffff:127.0.0.1") is matched as IPv4.
class AddressAllowList {
  public:
    // Refuses an entry that is no address or range, naming it.
    static biz::Expected<AddressAllowList> Parse(const std::vector<std::string>& entries);

    bool Allows(std::string_view address) const;

  private:
    struct Range {
        std::array<std::uint8_t, 16> bytes{};  // IPv4 in the mapped form
        int prefix = 128;                      // bits, counted over the 16 bytes
    };

    std::vector<Range> ranges_;
};

}  // namespace base::metrics
