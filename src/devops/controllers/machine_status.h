#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/ctx/req_ctx.h"
#include "devops/controllers/services.h"

namespace devops::controllers {

// The most machines one status request may name.
inline constexpr std::size_t kMaxStatusIds = 1000;

// The machine ids of "1,2,3": positive decimal integers separated by commas, each kept once in
// the order given; raises BizError "ids不能为空" for an empty text and "ids错误" for anything
// else that is not such a list or names more than kMaxStatusIds machines.
std::vector<std::uint64_t> ParseMachineIds(std::string_view text);

// GET /api/machine-status?ids=1,2,3: for each id, what this instance's last attempt to connect
// to the machine found (MachineStatusVO), in the order of ids; "unknown" before any attempt
// and for ids that name no machine.
void MachineStatuses(base::ctx::ReqCtx& rc, const Services& s);

}  // namespace devops::controllers
