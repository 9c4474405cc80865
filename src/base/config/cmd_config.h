#pragma once

#include <string>
#include <variant>
#include <vector>

#include "base/config/config.h"

namespace base::config {

// What the command line asks for when it does not name a configuration file to run with.
struct CmdExit {
    int status;          // 0 for -h, 2 for an undefined or malformed option
    std::string output;  // the text to print: usage for -h, error line and usage otherwise
};

// Parses the options (-e path, -e=path, one or two dashes; -h, -help); arguments after the
// options are ignored. The path is made absolute against the working directory.
std::variant<CmdConfigParam, CmdExit> ParseCmdLine(const std::vector<std::string>& args);

// startConfigParam: the outcome of the command line, set once at start.
const CmdConfigParam& StartConfigParam();
void SetStartConfigParam(CmdConfigParam param);

}  // namespace base::config
