#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace base::model {
class MysqlPool;
}
namespace devops::db {
class DbInstances;
}
namespace devops::machine {
class ClientCache;
}

namespace devops::initialize {

// Keeps the cached SSH clients and database pools of this instance in step with the rows of
// t_machine and t_db, whoever changed them (another instance, or a statement by hand): each
// Check reads a fingerprint of every row's connection columns, and a row changed or removed
// since the last Check has its cached client or pool closed (a machine's also closes the pools
// of the databases reached through it), so the next request reads the row as it is now (a
// removed one is refused). Not thread-safe: one thread calls Check.
class RowChangeWatch {
  public:
    // Every argument outlives this object.
    RowChangeWatch(base::model::MysqlPool& appDb, machine::ClientCache& clients,
                   db::DbInstances& pools);

    // One read of both tables; a failed read changes nothing and is tried at the next Check.
    void Check();

  private:
    using Fingerprints = std::unordered_map<std::uint64_t, std::string>;
    // The ids whose row changed or went between seen and the table now; seen becomes the table
    // now. False when it could not be read.
    bool changedRows(std::string_view sql, Fingerprints& seen, bool& first,
                     std::vector<std::uint64_t>& changed);

    base::model::MysqlPool& appDb_;
    machine::ClientCache& clients_;
    db::DbInstances& pools_;
    Fingerprints machines_;
    Fingerprints dbs_;
    bool machinesFirst_ = true;
    bool dbsFirst_ = true;
};

}  // namespace devops::initialize
