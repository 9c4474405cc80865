#pragma once

#include <cstdint>

#include "base/model/json/json.h"

namespace base::model {

// The paging request: 1-based page number and rows per page, as sent (no range enforced).
struct PageParam {
    std::int64_t PageNum = 1;
    std::int64_t PageSize = 10;
};
OPS_RECORD(PageParam, (), (PageNum, PageSize))

// One page of a list and the number of matching rows over all pages.
struct PageResult {
    std::int64_t Total = 0;
    Any List;
};
OPS_RECORD(PageResult, (), (Total, List))

}  // namespace base::model
