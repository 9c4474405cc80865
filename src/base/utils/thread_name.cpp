#include "base/utils/thread_name.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace base::utils {

void NameThisThread(std::string_view name) {
    // The kernel keeps 15 bytes and a terminating zero; longer names are refused, not cut.
    std::array<char, 16> text{};
    const std::size_t n = std::min(name.size(), text.size() - 1);
    std::memcpy(text.data(), name.data(), n);
    ::pthread_setname_np(::pthread_self(), text.data());
}

}  // namespace base::utils
