#include "devops/machine/probes/shell_content.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "base/biz/assert.h"

namespace devops::machine {
namespace {

struct ShellCache {
    std::mutex mu;
    std::map<std::string, std::string, std::less<>> texts;
};

ShellCache& shellCache() {
    static ShellCache cache;
    return cache;
}

base::biz::Expected<> readWhole(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return base::biz::Error("open " + path + ": " + std::strerror(errno));
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return base::biz::Error("read " + path + ": " + std::strerror(errno));
    }
    out = std::move(text).str();
    return {};
}

}  // namespace

std::string getShellContent(std::string_view name) {
    auto& cache = shellCache();
    {
        std::lock_guard lk(cache.mu);
        auto it = cache.texts.find(name);
        if (it != cache.texts.end() && !it->second.empty()) {
            return it->second;
        }
    }
    // Read outside the lock: two first uses may both read, either text is kept.
    std::string text;
    base::biz::ErrIsNil(readWhole("./machine/shell/" + std::string(name) + ".sh", text));
    std::lock_guard lk(cache.mu);
    cache.texts[std::string(name)] = text;
    return text;
}

}  // namespace devops::machine
