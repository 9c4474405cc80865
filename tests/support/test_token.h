#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/ctx/token.h"

namespace tests::support {

// The current time in whole Unix seconds, the unit of a token's claims.
inline std::int64_t NowSeconds() {
    using namespace std::chrono;
    return floor<seconds>(system_clock::now()).time_since_epoch().count();
}

// The access token the server would issue to account id (username) under key, issued at
// issuedAt in Unix seconds (default: now).
inline std::string TestToken(std::uint64_t id, std::string_view username, std::string_view key,
                             std::optional<std::int64_t> issuedAt = std::nullopt) {
    return base::ctx::CreateToken(id, username, key, issuedAt.value_or(NowSeconds()));
}

}  // namespace tests::support
