#pragma once

#include <string>

#include "base/model/json/record.h"

namespace devops::machine {

// The OS release text of a machine, as printed.
struct SystemVersion {
    std::string Version;
};
OPS_RECORD(SystemVersion, (), (Version))

}  // namespace devops::machine
