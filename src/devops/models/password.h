#pragma once

#include <string>
#include <string_view>

namespace devops::models {

// Whether a stored t_account.password value is a crypt(3) hash in modular format ("$y$...",
// "$2b$...", "$6$..."): it begins with "$". Any other value is a password kept as typed.
bool IsPasswordHash(std::string_view stored);

// Whether the typed password matches the stored value: a crypt(3) hash is verified with the
// system's crypt library, any other value is compared byte for byte in constant time. A typed
// password holding a NUL byte never matches a hash (crypt(3) would cut it short there).
bool VerifyPassword(std::string_view typed, std::string_view stored);

// Spends the work of verifying one yescrypt hash and matches nothing, so that a login whose
// user name no row has takes as long as one with a wrong password.
void VerifyNoPassword(std::string_view typed);

// A new yescrypt hash ("$y$...") of password with a fresh random salt. Throws
// base::biz::Failure when the crypt library cannot make a salt or the hash.
std::string HashPassword(std::string_view password);

}  // namespace devops::models
