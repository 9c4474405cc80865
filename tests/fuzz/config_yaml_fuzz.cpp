// The configuration reader and its checks on arbitrary YAML.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "base/config/config.h"
#include "base/config/config_check.h"
#include "base/utils/yml.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The reader takes a path: the bytes go into an anonymous file named by /proc.
    static const int fd = memfd_create("config.yml", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        return 0;
    }
    base::config::Config conf;
    if (!base::utils::LoadYml("/proc/self/fd/" + std::to_string(fd), conf).has_error()) {
        (void)base::config::CheckConfig(conf);
    }
    return 0;
}
