#include "devops/controllers/vo/asset_access_vo.h"

namespace devops::controllers::vo {
namespace {

std::vector<AssetReachVO> reachVO(const std::vector<access::AssetReach>& reach) {
    std::vector<AssetReachVO> out;
    out.reserve(reach.size());
    for (const auto& r : reach) {
        out.push_back(AssetReachVO{r.AssetId, access::ActionNames(r.Actions), r.Via});
    }
    return out;
}

}  // namespace

AssetAccessVO AssetAccessOf(const access::GrantSet& set, std::uint64_t accountId, std::int64_t now,
                            bool reachesAll) {
    AssetAccessVO answer;
    answer.All = reachesAll;
    if (!reachesAll) {
        answer.Machines = reachVO(set.Reach(accountId, access::AssetKind::Machine, now));
        answer.Dbs = reachVO(set.Reach(accountId, access::AssetKind::Db, now));
    }
    return answer;
}

}  // namespace devops::controllers::vo
