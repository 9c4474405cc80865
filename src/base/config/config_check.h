#pragma once

#include "base/biz/error.h"
#include "base/config/config.h"

namespace base::config {

// Refuses a configuration that parsed but cannot be served: no server section, or an empty
// server.token-key (access tokens must not be signed with an empty key), or a
// server.secret-key that is set but is not 64 hexadecimal characters.
biz::Expected<> CheckConfig(const Config& conf);

}  // namespace base::config
