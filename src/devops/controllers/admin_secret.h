#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "devops/controllers/services.h"

namespace devops::controllers {

// The longest machine or database password the console stores, in bytes: sealed, it still
// fits the password columns (VARCHAR(512)).
inline constexpr std::size_t kMaxSecretBytes = 255;

// A password sealed with server.secret-key (s.Secrets) for storing; raises BizError
// "password过长" beyond kMaxSecretBytes, and one naming the setting when it is not configured.
std::string SealSecret(std::string_view plain, const Services& s);

}  // namespace devops::controllers
