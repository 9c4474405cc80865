#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "devops/controllers/services.h"
#include "devops/models/secret_box.h"

namespace devops::controllers {

// The longest machine or database password the console stores, in bytes: sealed, it still
// fits the password columns (VARCHAR(512)).
inline constexpr std::size_t kMaxSecretBytes = 255;

// Raises BizError "password过长" beyond kMaxSecretBytes, and one naming the setting when
// server.secret-key (s.Secrets) is not configured: what SealSecret would refuse.
void RequireSealable(std::string_view plain, const Services& s);
// A password sealed with server.secret-key for the row binding names; raises as
// RequireSealable.
std::string SealSecret(std::string_view plain, const Services& s,
                       const models::SecretBinding& binding);
// The stored password of a row whose address stays as it was, sealed again for binding, so
// that values sealed before bindings existed, and plain ones written by hand, gain theirs; empty
// (the column is then left as it is) when it cannot be opened or no key is configured.
std::string SealKeptSecret(std::string_view stored, const Services& s,
                           const models::SecretBinding& binding);

}  // namespace devops::controllers
