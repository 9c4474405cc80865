#include "devops/initialize/row_change_watch.h"

#include <vector>

#include "base/model/mysql/mysql_pool.h"
#include "devops/db/db_instance.h"
#include "devops/machine/ssh/client_cache.h"

namespace devops::initialize {
namespace {

// Every column a connection is made from, and update_time; 0x1f cannot occur in them.
constexpr std::string_view kMachineRows =
    "SELECT id, MD5(CONCAT_WS(0x1f, IFNULL(ip, 0x00), IFNULL(port, 0x00), "
    "IFNULL(username, 0x00), IFNULL(password, 0x00), IFNULL(credential_id, 0x00), "
    "IFNULL(name, 0x00), IFNULL(update_time, 0x00))) FROM t_machine";
constexpr std::string_view kDbRows =
    "SELECT id, MD5(CONCAT_WS(0x1f, IFNULL(type, 0x00), IFNULL(host, 0x00), IFNULL(port, 0x00), "
    "IFNULL(network, 0x00), IFNULL(username, 0x00), IFNULL(password, 0x00), "
    "IFNULL(`database`, 0x00), IFNULL(ssh_machine_id, 0x00), IFNULL(name, 0x00), "
    "IFNULL(update_time, 0x00))) FROM t_db";

}  // namespace

RowChangeWatch::RowChangeWatch(base::model::MysqlPool& appDb, machine::ClientCache& clients,
                               db::DbInstances& pools)
    : appDb_(appDb), clients_(clients), pools_(pools) {}

bool RowChangeWatch::changedRows(std::string_view sql, Fingerprints& seen, bool& first,
                                 std::vector<std::uint64_t>& changed) {
    Fingerprints now;
    auto err = appDb_.Query(sql, {}, [&](const base::model::ResultRow& r) {
        now.emplace(std::stoull(std::string(r.Cell(0).Text())), std::string(r.Cell(1).Text()));
    });
    if (err.has_error()) {
        return false;
    }
    if (!first) {
        for (const auto& [id, fingerprint] : seen) {
            auto it = now.find(id);
            if (it == now.end() || it->second != fingerprint) {
                changed.push_back(id);
            }
        }
    }
    first = false;
    seen = std::move(now);
    return true;
}

void RowChangeWatch::Check() {
    std::vector<std::uint64_t> machines;
    if (changedRows(kMachineRows, machines_, machinesFirst_, machines)) {
        for (auto id : machines) {
            clients_.DropCli(id);
            pools_.CloseThroughMachine(id);
        }
    }
    std::vector<std::uint64_t> dbs;
    if (changedRows(kDbRows, dbs_, dbsFirst_, dbs)) {
        for (auto id : dbs) {
            pools_.CloseDbInstance(id);
        }
    }
}

}  // namespace devops::initialize
