#include "devops/db/db_instance.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/biz/assert.h"
#include "base/biz/biz_error.h"
#include "base/mlog/logger.h"
#include "base/model/mysql/connect_options.h"
#include "devops/models/db.h"
#include "devops/models/jump_host.h"
#include "devops/models/machine.h"
#include "devops/models/secret_box.h"

namespace devops::db {
namespace {

using base::biz::Expected;

constexpr auto kConnMaxLifetime = std::chrono::seconds(100);
constexpr std::int64_t kMaxOpenConns = 5;
constexpr std::int64_t kMaxIdleConns = 1;

// Statements of the console only read: the database refuses writes even for a user that may
// write (a sequence's NEXTVAL, a stored function that inserts).
constexpr std::string_view kReadOnlySession = "SET SESSION TRANSACTION READ ONLY";

// Opens a pool with the client that type names; only "mysql" is known.
Expected<std::shared_ptr<base::model::MysqlPool>> openPool(
    const std::string& type, const std::string& dsn, const base::config::Dbs& limits,
    std::function<Expected<base::model::HandedStream>()> openStream) {
    if (type != "mysql") {
        return base::biz::Error(
            fmt::format("sql: unknown driver \"{}\" (forgotten import?)", type));
    }
    base::model::ConnectOptions options;
    if (auto err = base::model::ParseMysqlDsn(dsn, options); err.has_error()) {
        return err.error();
    }
    // A server that accepts but never answers must not hold a request for good.
    auto limit = [](std::chrono::milliseconds d) {
        return d.count() > 0 ? std::optional(d) : std::nullopt;
    };
    options.connectTimeout = limit(limits.ConnectTimeout);
    options.readTimeout = limit(limits.ReadTimeout);
    options.writeTimeout = limit(limits.ReadTimeout);
    options.openStream = std::move(openStream);
    auto pool = base::model::MysqlPool::Open(std::move(options));
    pool->ResetSessionsWith(std::string(kReadOnlySession));
    pool->SetMaxWait(limits.PoolWait);
    return pool;
}

// The machine a database is reached through, then its jump hosts in turn.
std::vector<std::uint64_t> machineChain(base::model::MysqlPool& appDb, std::uint64_t machineId) {
    std::vector<std::uint64_t> chain{machineId};
    while (chain.size() <= static_cast<std::size_t>(models::kMaxJumpHops)) {
        auto jump = models::JumpOfMachine(appDb, chain.back());
        if (!jump || std::find(chain.begin(), chain.end(), *jump) != chain.end()) {
            break;
        }
        chain.push_back(*jump);
    }
    return chain;
}

std::string addressText(const std::string& address, const std::string& throughMachine) {
    return throughMachine.empty() ? address
                                  : fmt::format("{} through machine {}", address, throughMachine);
}

}  // namespace

void WarnAboutDb(std::uint64_t id, std::string_view name, std::string_view address,
                 std::string_view what) {
    base::mlog::Log().Log(base::mlog::Level::Warning,
                          fmt::format("database {} {:?} at {}: {}", id, name, address, what));
}

namespace detail {

// Expects the password already revealed; CheckDb and GetDbInstance both replace the stored one
// before calling.
std::string getDsn(const models::Db& d) {
    if (d.Type != "mysql") {
        return {};
    }
    return fmt::format("{}:{}@{}({}:{})/{}", d.Username, d.Password, d.Network, d.Host, d.Port,
                       d.Database);
}

}  // namespace detail

DbInstances::DbInstances(base::model::MysqlPool& appDb, base::config::Dbs limits,
                         const std::optional<models::SecretBox>& secrets)
    : appDb_(appDb), limits_(limits), secrets_(secrets) {}

DbInstances::~DbInstances() { CloseAll(); }

std::shared_ptr<DbInstance> DbInstances::load(std::uint64_t id) const {
    std::shared_lock lock(mu_);
    auto it = instances_.find(id);
    return it == instances_.end() ? nullptr : it->second;
}

std::shared_ptr<DbInstance> DbInstances::loadOrStore(std::uint64_t id,
                                                     const std::shared_ptr<DbInstance>& instance) {
    std::unique_lock lock(mu_);
    return instances_.try_emplace(id, instance).first->second;
}

void DbInstances::erase(std::uint64_t id, const DbInstance* instance) {
    std::unique_lock lock(mu_);
    auto it = instances_.find(id);
    // The id may already map to a newer instance when an old one is closed; comparing the pointer
    // keeps the newer one in the map.
    if (it != instances_.end() && it->second.get() == instance) {
        instances_.erase(it);
    }
}

std::shared_ptr<DbInstance> DbInstances::GetDbInstance(std::uint64_t id) {
    const bool needCache = id != 0;
    if (needCache) {
        if (auto cached = load(id)) {
            return cached;
        }
    }

    const std::uint64_t generation = closedGeneration_.load();
    std::optional<models::Db> d = models::GetDbById(appDb_, id);
    base::biz::NotNil(d, "数据库信息不存在");
    auto password = models::RevealStoredSecret(d->Password, secrets_, models::SecretBindingOf(*d));
    if (password.has_error()) {
        throw base::biz::NewBizErr(fmt::format("数据库连接失败: {}", password.error().Message()));
    }
    d->Password = std::move(*password);

    std::string throughMachine;
    std::vector<std::uint64_t> machines;
    std::function<Expected<base::model::HandedStream>()> streams;
    if (auto machineId = models::SshMachineOfDb(appDb_, id)) {
        auto m = models::GetMachineById(appDb_, *machineId);
        throughMachine = m ? m->Name : std::to_string(*machineId);
        machines = machineChain(appDb_, *machineId);
        streams = StreamsThrough(*machineId, d->Host, d->Port);
    }
    auto opened = openPool(d->Type, detail::getDsn(*d), limits_, std::move(streams));
    base::biz::ErrIsNil(opened);
    std::shared_ptr<base::model::MysqlPool> pool = std::move(*opened);

    if (auto err = pool->Ping(); err.has_error()) {
        pool->Close();
        WarnAboutDb(d->Id, d->Name, addressText(pool->Address(), throughMachine),
                    fmt::format("cannot connect: {}", err.error().Message()));
        throw base::biz::NewBizErr(fmt::format("数据库连接失败: {}", err.error().Message()));
    }
    pool->SetConnMaxLifetime(kConnMaxLifetime);
    pool->SetMaxOpenConns(kMaxOpenConns);
    pool->SetMaxIdleConns(kMaxIdleConns);

    auto instance = std::make_shared<DbInstance>(id, d->Type, pool, d->Name, limits_);
    instance->throughMachine_ = std::move(throughMachine);
    instance->machines_ = std::move(machines);
    if (!needCache || generation != closedGeneration_.load()) {
        return instance;
    }
    instance->cache_ = this;
    auto stored = loadOrStore(d->Id, instance);
    if (stored != instance) {
        pool->Close();
    }
    return stored;
}

void DbInstances::CloseDbInstance(std::uint64_t id) {
    // Raised before the look-up, so that an opening not yet in the map is covered too.
    ++closedGeneration_;
    if (auto cached = load(id)) {
        cached->Close();
    }
}

std::function<Expected<base::model::HandedStream>()> DbInstances::StreamsThrough(
    std::uint64_t machineId, const std::string& host, std::int64_t port) const {
    return [tunnels = tunnels_, machineId, host, port]() -> Expected<base::model::HandedStream> {
        if (!tunnels) {
            return base::biz::Error("databases cannot be reached through machines here");
        }
        return tunnels(machineId, host, port);
    };
}

void DbInstances::CloseThroughMachine(std::uint64_t machineId) {
    ++closedGeneration_;
    std::vector<std::shared_ptr<DbInstance>> closing;
    {
        std::shared_lock lock(mu_);
        for (const auto& [id, instance] : instances_) {
            const auto& machines = instance->machines_;
            if (std::find(machines.begin(), machines.end(), machineId) != machines.end()) {
                closing.push_back(instance);
            }
        }
    }
    for (const auto& instance : closing) {
        instance->Close();
    }
}

void DbInstances::CloseAll() {
    ++closedGeneration_;
    std::unordered_map<std::uint64_t, std::shared_ptr<DbInstance>> closing;
    {
        std::unique_lock lock(mu_);
        // Emptied under the lock but closed outside it, so look-ups do not wait while pools close.
        closing.swap(instances_);
    }
    for (auto& [id, instance] : closing) {
        instance->db->Close();
    }
}

std::vector<std::pair<std::uint64_t, base::model::PoolStats>> DbInstances::Stats() const {
    std::vector<std::pair<std::uint64_t, base::model::PoolStats>> stats;
    std::shared_lock lock(mu_);
    for (const auto& [id, instance] : instances_) {
        stats.emplace_back(id, instance->Stats());
    }
    return stats;
}

std::string DbInstance::address() const { return addressText(db->Address(), throughMachine_); }

base::biz::Error DbInstance::namingMachine(const base::biz::Error& err) const {
    if (throughMachine_.empty() ||
        err.Message().find("machine " + throughMachine_) != std::string::npos) {
        return err;
    }
    return base::biz::Error(fmt::format("{} (through machine {})", err.Message(), throughMachine_),
                            err.Kind(), err.Code());
}

void DbInstance::Close() {
    db->Close();
    // Erasing drops the map's reference, which may be the last one. CloseDbInstance holds its own
    // through this call, and no member is touched afterwards.
    if (cache_ != nullptr) {
        cache_->erase(Id, this);
    }
}

}  // namespace devops::db
