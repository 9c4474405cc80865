#pragma once

#include <string_view>

namespace base::config {

// The release's version, from the VERSION file of the source tree ("1.1.0").
std::string_view ProgramVersion();

}  // namespace base::config
