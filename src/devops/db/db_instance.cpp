#include "devops/db/db_instance.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "base/biz/assert.h"
#include "base/biz/biz_error.h"
#include "base/model/mysql/connect_options.h"
#include "devops/models/db.h"
#include "devops/models/secret_box.h"

namespace devops::db {
namespace {

using base::biz::MaybeError;

// The registered databases' pools by t_db id, for the life of the process. Look-ups share a
// read lock; an entry is stored only when none is there yet.
class DbCache {
  public:
    std::shared_ptr<DbInstance> Load(std::uint64_t id) const {
        std::shared_lock lock(mu_);
        auto it = instances_.find(id);
        return it == instances_.end() ? nullptr : it->second;
    }
    // Stores instance unless one is stored already; returns the one that is stored.
    std::shared_ptr<DbInstance> LoadOrStore(std::uint64_t id,
                                            std::shared_ptr<DbInstance> instance) {
        std::unique_lock lock(mu_);
        return instances_.try_emplace(id, std::move(instance)).first->second;
    }
    // Removes the entry of id when it is instance.
    void Delete(std::uint64_t id, const DbInstance* instance) {
        std::unique_lock lock(mu_);
        auto it = instances_.find(id);
        if (it != instances_.end() && it->second.get() == instance) {
            instances_.erase(it);
        }
    }

  private:
    mutable std::shared_mutex mu_;
    std::unordered_map<std::uint64_t, std::shared_ptr<DbInstance>> instances_;
};

DbCache dbCache;
// Bumped by every CloseDbInstance: a pool opened from a row read before it is not cached.
std::atomic<std::uint64_t> closedGeneration{0};

constexpr auto kConnMaxLifetime = std::chrono::seconds(100);
constexpr std::int64_t kMaxOpenConns = 5;
constexpr std::int64_t kMaxIdleConns = 1;

// Opens a pool with the client that type names; only "mysql" is known.
MaybeError openPool(const std::string& type, const std::string& dsn,
                    std::shared_ptr<base::model::MysqlPool>& out) {
    if (type != "mysql") {
        return base::biz::Error(
            fmt::format("sql: unknown driver \"{}\" (forgotten import?)", type));
    }
    base::model::ConnectOptions options;
    if (auto err = base::model::ParseMysqlDsn(dsn, options)) {
        return err;
    }
    out = base::model::MysqlPool::Open(std::move(options));
    return std::nullopt;
}

}  // namespace

namespace detail {

std::string getDsn(const models::Db& d) {
    if (d.Type != "mysql") {
        return {};
    }
    return fmt::format("{}:{}@{}({}:{})/{}", d.Username, d.Password, d.Network, d.Host, d.Port,
                       d.Database);
}

}  // namespace detail

std::shared_ptr<DbInstance> GetDbInstance(std::uint64_t id) {
    const bool needCache = id != 0;
    if (needCache) {
        if (auto cached = dbCache.Load(id)) {
            return cached;
        }
    }

    const std::uint64_t generation = closedGeneration.load();
    std::optional<models::Db> d = models::GetDbById(id);
    base::biz::NotNil(d, "数据库信息不存在");
    auto [password, secretErr] = models::RevealStoredSecret(d->Password);
    if (secretErr) {
        throw base::biz::NewBizErr(fmt::format("数据库连接失败: {}", secretErr->Message()));
    }
    d->Password = std::move(password);

    std::shared_ptr<base::model::MysqlPool> pool;
    MaybeError openErr = openPool(d->Type, detail::getDsn(*d), pool);
    base::biz::ErrIsNil(openErr, fmt::format("Open {} failed, err:{}\n", d->Type,
                                             openErr ? openErr->Message() : ""));

    if (auto err = pool->Ping()) {
        pool->Close();
        throw base::biz::NewBizErr(fmt::format("数据库连接失败: {}", err->Message()));
    }
    pool->SetConnMaxLifetime(kConnMaxLifetime);
    pool->SetMaxOpenConns(kMaxOpenConns);
    pool->SetMaxIdleConns(kMaxIdleConns);

    auto instance = std::make_shared<DbInstance>(id, d->Type, pool);
    if (!needCache || generation != closedGeneration.load()) {
        return instance;
    }
    auto stored = dbCache.LoadOrStore(d->Id, instance);
    if (stored != instance) {
        pool->Close();
    }
    return stored;
}

void CloseDbInstance(std::uint64_t id) {
    ++closedGeneration;
    if (auto cached = dbCache.Load(id)) {
        cached->Close();
    }
}

void DbInstance::Close() {
    db->Close();
    dbCache.Delete(Id, this);
}

}  // namespace devops::db
