/*
 * Answers access checks from the last installed grant set, without touching the database. Replace
 * swaps the set together with its two clock readings, and the checks take all three through loaded
 * under one lock, then work on the set unlocked. Their shared pointer keeps that set alive even if
 * Replace installs another meanwhile. In All mode the checks return before they look at the set,
 * so they work even when none was read.
 */
#include "devops/access/asset_access.h"

#include <algorithm>

#include "base/biz/failure.h"

namespace devops::access {

std::optional<AccessMode> ParseAccessMode(std::string_view text) {
    if (text.empty() || text == "all") {
        return AccessMode::All;
    }
    if (text == "grants") {
        return AccessMode::Grants;
    }
    return std::nullopt;
}

void AssetAccess::Replace(std::shared_ptr<const GrantSet> set, std::int64_t dbNow) {
    // Taken before the lock, so time spent waiting for mu_ counts as elapsed since the read. The
    // three fields change together, so that no reader pairs a new set with an old time.
    const auto when = std::chrono::steady_clock::now();
    std::lock_guard lk(mu_);
    set_ = std::move(set);
    readAt_ = dbNow;
    readWhen_ = when;
}

void AssetAccess::OnChange(std::function<void()> readSoon) {
    std::lock_guard lk(mu_);
    readSoon_ = std::move(readSoon);
}

void AssetAccess::Changed() const {
    std::function<void()> readSoon;
    {
        std::lock_guard lk(mu_);
        // Copied under the lock but called outside it: mu_ is not recursive, so a callback that
        // came back into this object would otherwise deadlock.
        readSoon = readSoon_;
    }
    if (readSoon) {
        readSoon();
    }
}

std::shared_ptr<const GrantSet> AssetAccess::Current() const {
    std::lock_guard lk(mu_);
    return set_;
}

// Meaningful only after a Replace. Fractions are cut off: readAt_ 1000 and 2.9 seconds elapsed
// give 1002. The steady clock keeps changes to the local wall clock out of the result.
std::int64_t AssetAccess::Now() const {
    std::lock_guard lk(mu_);
    const auto since = std::chrono::steady_clock::now() - readWhen_;
    return readAt_ + std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

std::shared_ptr<const GrantSet> AssetAccess::loaded(std::int64_t& now) const {
    std::shared_ptr<const GrantSet> set;
    std::chrono::steady_clock::time_point when;
    {
        std::lock_guard lk(mu_);
        set = set_;
        now = readAt_;
        when = readWhen_;
    }
    if (!set) {
        throw base::biz::Failure("the asset grants have not been read yet");
    }
    now += std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - when)
               .count();
    return set;
}

bool AssetAccess::ReachesAll(std::uint64_t accountId) const {
    if (mode_ == AccessMode::All) {
        return true;
    }
    std::int64_t now = 0;
    return loaded(now)->IsAdmin(accountId);
}

bool AssetAccess::Allows(std::uint64_t accountId, AssetKind kind, std::uint64_t assetId,
                         Action action) const {
    if (mode_ == AccessMode::All) {
        return true;
    }
    std::int64_t now = 0;
    auto set = loaded(now);
    // Admins pass without a grant lookup. For others, now goes along so that a grant can lapse
    // between two reads.
    return set->IsAdmin(accountId) || Has(set->ActionsOn(accountId, kind, assetId, now), action);
}

// No value means "do not filter", while an empty vector means the account may view nothing;
// callers must keep the two apart.
std::optional<std::vector<std::uint64_t>> AssetAccess::Visible(std::uint64_t accountId,
                                                               AssetKind kind) const {
    if (mode_ == AccessMode::All) {
        return std::nullopt;
    }
    std::int64_t now = 0;
    auto set = loaded(now);
    if (set->IsAdmin(accountId)) {
        return std::nullopt;
    }
    auto ids = set->Viewable(accountId, kind, now);
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace devops::access
