#pragma once

#include <optional>

#include "base/config/config.h"
#include "devops/models/secret_box.h"

namespace base::model {
class MysqlPool;
}
namespace base::ctx {
class InstanceCallCheck;
class Pipeline;
}  // namespace base::ctx
namespace devops::db {
class DbInstances;
}
namespace devops::access {
class AssetAccess;
}
namespace devops::machine {
class ClientCache;
class LiveTerminals;
}  // namespace devops::machine
namespace devops::jobs {
class JobRunner;
}

namespace devops::controllers {

class TerminalAudit;
class LoginGuard;

// What the endpoints work with, made once at start and owned by main: the route tables capture
// it and hand it to every domain function. Everything it names outlives the router.
struct Services {
    base::model::MysqlPool& AppDb;                    // the application database
    const base::config::Server& Settings;             // the server section of the configuration
    db::DbInstances& DbPools;                         // the registered databases' pools
    machine::ClientCache& Clients;                    // the managed machines' SSH clients
    const std::optional<models::SecretBox>& Secrets;  // server.secret-key; none when unset
    machine::LiveTerminals& Terminals;                // the terminal sessions running now
    access::AssetAccess& Access;                      // who may reach which machine and db
    TerminalAudit* Audit = nullptr;                   // records terminals; null: not recorded
    jobs::JobRunner* Jobs = nullptr;                  // runs fleet jobs; null: jobs are off
    LoginGuard* Login = nullptr;  // the login limits; null: the account routes make their own
    // Signs and checks the calls between instances; null: none are made or answered.
    base::ctx::InstanceCallCheck* Calls = nullptr;
    const base::ctx::Pipeline& Pipeline;  // the permission check and the logs of every route
};

}  // namespace devops::controllers
