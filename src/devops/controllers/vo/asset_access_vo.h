#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/model/json/record.h"
#include "devops/access/grant_set.h"

namespace devops::controllers::vo {

// One asset an account reaches: {"id","actions":[…],"via":[grant ids]}.
struct AssetReachVO {
    std::uint64_t Id = 0;
    std::vector<std::string> Actions;
    std::vector<std::uint64_t> Via;
};
OPS_RECORD(AssetReachVO, (), (Id, Actions, Via))

// What an account reaches: {"all":bool,"machines":[…],"dbs":[…]}; the lists are empty when all.
struct AssetAccessVO {
    bool All = false;
    std::vector<AssetReachVO> Machines;
    std::vector<AssetReachVO> Dbs;
};
OPS_RECORD(AssetAccessVO, (), (All, Machines, Dbs))

// The answer for an account of set at now (Unix seconds); all when reachesAll.
AssetAccessVO AssetAccessOf(const access::GrantSet& set, std::uint64_t accountId, std::int64_t now,
                            bool reachesAll);

}  // namespace devops::controllers::vo
