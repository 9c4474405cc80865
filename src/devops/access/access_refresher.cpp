/*
 * Keeps an AssetAccess supplied with recently read grants. Start reads once on the caller's
 * thread, then loop repeats the read on its own thread after each interval or Wake and runs
 * afterRound_ after each of those rounds. mu_ guards only stopping_ and woken_; failing_ and
 * missingWarned_ need no lock because readOnce runs first before the thread exists and then only
 * on it. A failed read leaves the previous set in place.
 */
#include "devops/access/access_refresher.h"

#include <utility>

#include "base/mlog/logger.h"
#include "base/model/mysql/mysql_pool.h"
#include "base/utils/thread_name.h"
#include "devops/access/grant_reader.h"

namespace devops::access {

AccessRefresher::AccessRefresher(base::model::MysqlPool& db, AssetAccess& access,
                                 std::function<void()> afterRound,
                                 std::chrono::milliseconds interval)
    : db_(db), access_(access), afterRound_(std::move(afterRound)), interval_(interval) {}

AccessRefresher::~AccessRefresher() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Not joinable when Start was never called. Otherwise the join waits for a round in progress,
    // since loop tests stopping_ only between rounds.
    if (thread_.joinable()) {
        thread_.join();
    }
}

void AccessRefresher::Start() {
    readOnce();
    thread_ = std::thread([this] {
        base::utils::NameThisThread("access-refresh");
        loop();
    });
}

void AccessRefresher::Wake() {
    {
        std::lock_guard lk(mu_);
        // The flag stays set while a round is running, so a change made during a read gets another
        // round straight after it. Several calls before that round collapse into one.
        woken_ = true;
    }
    wake_.notify_all();
}

void AccessRefresher::readOnce() {
    auto read = ReadGrants(db_);
    if (!read.has_error()) {
        access_.Replace(std::make_shared<const GrantSet>(GrantSet::Build(read->Tables)),
                        read->DbNow);
        failing_ = false;
        return;
    }
    if (IsMissingTable(read.error())) {
        if (!missingWarned_) {
            base::mlog::Log().Log(base::mlog::Level::Warning,
                                  "资产授权表不存在(t_asset_group, t_asset_group_member, "
                                  "t_asset_grant): 只有admin角色可以访问机器和数据库");
            missingWarned_ = true;
        }
        // Only the admins, read from t_role: a set without grants.
        GrantTables adminsOnly;
        auto roles = db_.Query(
            // BINARY: only the exact name; the collation would take "ADMIN" or "admin " too.
            "SELECT `account_id` FROM `t_role` WHERE BINARY `name` = 'admin' AND `account_id` IS "
            "NOT NULL",
            [&](const base::model::ResultRow& row) {
                adminsOnly.Roles[std::stoull(std::string(row.Cell(0).Text()))].push_back("admin");
            });
        if (!roles.has_error()) {
            // The failed read brought no database time, so the running estimate is carried on: a
            // last read at 1000 with 4 seconds gone gives 1004. Before any read it is 0, which no
            // expiry depends on because this set holds no grants.
            const std::int64_t now = access_.Current() ? access_.Now() : 0;
            access_.Replace(std::make_shared<const GrantSet>(GrantSet::Build(adminsOnly)), now);
            return;
        }
    }
    // Also reached when the grant tables are missing and the role query failed too. Without
    // failing_, a ten-minute outage at the default 2 seconds would log about 300 lines.
    if (!failing_) {
        base::mlog::Log().Error("读取资产授权失败，沿用上次读取的授权: " + read.error().Message());
        failing_ = true;
    }
}

void AccessRefresher::loop() {
    std::unique_lock lk(mu_);
    while (true) {
        wake_.wait_for(lk, interval_, [this] { return stopping_ || woken_; });
        if (stopping_) {
            return;
        }
        // Cleared before the read, not after, or a Wake arriving during the read would be lost.
        // The lock is then released so that Wake and the destructor never wait for the database.
        woken_ = false;
        lk.unlock();
        readOnce();
        if (afterRound_) {
            afterRound_();
        }
        lk.lock();
    }
}

}  // namespace devops::access
