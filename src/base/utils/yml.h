#pragma once

#include <string>

#include "base/biz/error.h"
#include "base/config/config.h"

namespace base::utils {

// Reads the YAML file at path into out. The file reader's error text when the file cannot be
// read; "无法解析 [" + path + "] -- " + the YAML reader's description when it is not valid
// YAML or a value has the wrong type.
biz::Expected<> LoadYml(const std::string& path, config::Config& out);

}  // namespace base::utils
