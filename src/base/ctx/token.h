#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/biz/error.h"
#include "base/model/persist/login_account.h"

namespace base::ctx {

// How long an access token stays valid after it was issued: seven days.
inline constexpr std::int64_t kTokenLifetimeSeconds = 604800;

// What a valid token carries.
struct ParsedToken {
    model::LoginAccount Account;
    // The "exp" claim in whole seconds; absent when it has none.
    std::optional<std::int64_t> Expires;
};

// The HS256 access token of an account, signed with key (server.token-key) and expiring seven
// days after the current second. Raises BizError 400 "token创建失败" when it cannot sign (an
// empty key).
std::string CreateToken(std::uint64_t userId, std::string_view username, std::string_view key);
// The same with the key and the issuing time (Unix seconds) given.
std::string CreateToken(std::uint64_t userId, std::string_view username, std::string_view key,
                        std::int64_t nowSeconds);

// Verifies a token (HS256, HS384 or HS512) under key (server.token-key) at the current time:
// its account, or why it was refused. An empty text gives the plain error "token error".
// Raises biz::Failure when the token is valid but its claims lack a numeric "id" or a text
// "username".
biz::Expected<ParsedToken> ParseToken(std::string_view tokenStr, std::string_view key);
// The same with the key and the current time (Unix seconds) given.
biz::Expected<ParsedToken> ParseToken(std::string_view tokenStr, std::string_view key,
                                      std::int64_t nowSeconds);

}  // namespace base::ctx
