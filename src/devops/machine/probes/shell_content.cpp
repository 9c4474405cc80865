#include "devops/machine/probes/shell_content.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/biz/assert.h"

namespace devops::machine {
namespace {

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
    std::string text;
    base::biz::ErrIsNil(readWhole(directory_ + "/" + std::string(name) + ".sh", text));
    std::lock_guard lk(mu_);
    texts_[std::string(name)] = text;
    return text;
}

}  // namespace devops::machine
