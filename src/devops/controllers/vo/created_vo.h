#pragma once

#include <cstdint>

#include "base/model/json/record.h"

namespace devops::controllers::vo {

// The answer of a create: {"id":N}.
struct CreatedVO {
    std::uint64_t Id = 0;
};
OPS_RECORD(CreatedVO, (), (Id))

}  // namespace devops::controllers::vo
