#include "devops/controllers/machine_status.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/biz/assert.h"
#include "base/utils/integer_text.h"
#include "devops/controllers/vo/machine_status_vo.h"
#include "devops/machine/ssh/client_cache.h"
#include "devops/machine/ssh/machine_status.h"

namespace devops::controllers {
namespace {

base::model::DateTime utc(std::chrono::system_clock::time_point t) {
    return {std::chrono::time_point_cast<std::chrono::microseconds>(t), 0};
}

}  // namespace

std::vector<std::uint64_t> ParseMachineIds(std::string_view text) {
    base::biz::NotEmpty(text, "ids不能为空");
    std::vector<std::uint64_t> ids;
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        const std::string_view piece = text.substr(start, end - start);
        const bool digitsOnly =
            !piece.empty() &&
            std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
        auto id = base::utils::ParseUnsignedText(piece, base::utils::IntegerSyntax::Decimal);
        base::biz::IsTrue(digitsOnly && id.fault == base::utils::IntegerFault::None &&
                              id.value > 0 && id.value <= static_cast<std::uint64_t>(INT64_MAX),
                          "ids错误");
        if (std::find(ids.begin(), ids.end(), id.value) == ids.end()) {
            ids.push_back(id.value);
        }
        base::biz::IsTrue(ids.size() <= kMaxStatusIds, "ids错误");
        if (end == text.size()) {
            break;
        }
        start = end + 1;
    }
    return ids;
}

void MachineStatuses(base::ctx::ReqCtx& rc, const Services& s) {
    const std::vector<std::uint64_t> ids =
        ParseMachineIds(rc.Req->Query("ids").value_or(std::string()));
    std::vector<vo::MachineStatusVO> answer;
    answer.reserve(ids.size());
    for (std::uint64_t id : ids) {
        machine::MachineStatus status = s.Clients.StatusOf(id);
        vo::MachineStatusVO row;
        row.MachineId = id;
        row.State = std::string(machine::MachineStateName(status.State));
        row.Cause = std::move(status.Cause);
        if (status.CheckedAt) {
            row.CheckedAt = utc(*status.CheckedAt);
        }
        answer.push_back(std::move(row));
    }
    rc.ResData = std::move(answer);
}

}  // namespace devops::controllers
