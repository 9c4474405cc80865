#pragma once

#include <string_view>

namespace base::utils {

// Names the calling thread as `ps -L`, `top -H` and /proc/<pid>/task/*/comm show it (at most
// 15 bytes are kept). Every long-lived thread of the server has a name; the README lists them.
void NameThisThread(std::string_view name);

}  // namespace base::utils
