#pragma once

#include "base/model/json/record.h"

namespace devops::controllers::vo {

// The answer of a successful connection test: {"ok":true}.
struct TestVO {
    bool Ok = false;
};
OPS_RECORD(TestVO, (), (Ok))

}  // namespace devops::controllers::vo
