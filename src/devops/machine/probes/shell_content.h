#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace devops::machine {

// The texts of the probes' shell scripts, each read from "<directory>/<name>.sh" on first use
// and kept for the life of this object; an empty file is read again on each use. Safe for
// concurrent use.
class ShellScripts {
  public:
    // directory is taken as given (a relative one against the working directory of each read).
    explicit ShellScripts(std::string directory = "./machine/shell");

    // The text of the script name. Raises biz::Failure (ErrIsNil, "获取shell文件失败") when the
    // file cannot be read; nothing is kept then.
    std::string getShellContent(std::string_view name);

  private:
    const std::string directory_;
    std::mutex mu_;
    std::map<std::string, std::string, std::less<>> texts_;
};

}  // namespace devops::machine
