#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "devops/access/asset_actions.h"
#include "devops/access/grant_set.h"

namespace devops::access {

// server.asset-access: All lets every account reach every asset; Grants lets an account reach
// only what its grants give (admins everything).
enum class AccessMode { All, Grants };

// The mode named by server.asset-access: "" and "all" are All, "grants" is Grants; none for
// any other text.
std::optional<AccessMode> ParseAccessMode(std::string_view text);

// The grants as this instance last read them, and the checks every route on an asset makes:
// each is one look-up in memory. Safe for concurrent use: requests read it, the refresher
// replaces the set.
class AssetAccess {
  public:
    explicit AssetAccess(AccessMode mode) : mode_(mode) {}

    AccessMode Mode() const { return mode_; }

    // Installs a set read when the database's clock said dbNow (Unix seconds).
    void Replace(std::shared_ptr<const GrantSet> set, std::int64_t dbNow);

    // The set, or null before the first read.
    std::shared_ptr<const GrantSet> Current() const;

    // Unix seconds on the database's clock: the last read's time plus the monotonic time since.
    std::int64_t Now() const;

    // Whether the account reaches everything: All mode, or a holder of "admin". Raises
    // biz::Failure (a server error) in Grants mode before the grants were first read.
    bool ReachesAll(std::uint64_t accountId) const;

    // Whether the account may do action on the asset. Raises as ReachesAll does.
    bool Allows(std::uint64_t accountId, AssetKind kind, std::uint64_t assetId,
                Action action) const;

    // The ids of kind the account may view, ascending; none when it reaches everything.
    // Raises as ReachesAll does.
    std::optional<std::vector<std::uint64_t>> Visible(std::uint64_t accountId,
                                                      AssetKind kind) const;

    // Sets what Changed calls (the refresher's wake-up); once, before requests are served.
    void OnChange(std::function<void()> readSoon);
    // This instance changed groups, members, grants or roles: read them again soon.
    void Changed() const;

  private:
    // The set and the time on the database's clock; raises before the first read.
    std::shared_ptr<const GrantSet> loaded(std::int64_t& now) const;

    const AccessMode mode_;
    mutable std::mutex mu_;
    std::shared_ptr<const GrantSet> set_;             // under mu_
    std::int64_t readAt_ = 0;                         // under mu_: database clock of the read
    std::chrono::steady_clock::time_point readWhen_;  // under mu_: local clock of the read
    std::function<void()> readSoon_;                  // under mu_
};

}  // namespace devops::access
