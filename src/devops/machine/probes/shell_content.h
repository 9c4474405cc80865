#pragma once

#include <string>
#include <string_view>

namespace devops::machine {

// The text of the shell script name, read from "./machine/shell/<name>.sh" (relative to the
// working directory) on first use and kept for the life of the process; an empty file is
// read again on each use. Raises biz::Failure (ErrIsNil, "获取shell文件失败") when the file
// cannot be read; nothing is cached then.
std::string getShellContent(std::string_view name);

}  // namespace devops::machine
