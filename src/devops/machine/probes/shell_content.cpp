#include "devops/machine/probes/shell_content.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/biz/assert.h"

namespace devops::machine {
namespace {

base::biz::Expected<std::string> readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return base::biz::Error("open " + path + ": " + std::strerror(errno));
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return base::biz::Error("read " + path + ": " + std::strerror(errno));
    }
    return std::move(text).str();
}

}  // namespace

ShellScripts::ShellScripts(std::string directory) : directory_(std::move(directory)) {}

std::string ShellScripts::getShellContent(std::string_view name) {
    {
        std::lock_guard lk(mu_);
        auto it = texts_.find(name);
        if (it != texts_.end() && !it->second.empty()) {
            return it->second;
        }
    }
    // Read outside the lock: two first uses may both read, either text is kept.
    auto read = readWhole(directory_ + "/" + std::string(name) + ".sh");
    base::biz::ErrIsNil(read);
    std::string text = std::move(*read);
    std::lock_guard lk(mu_);
    texts_[std::string(name)] = text;
    return text;
}

}  // namespace devops::machine
