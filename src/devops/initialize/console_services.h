#pragma once

#include <memory>
#include <optional>

#include "base/config/config.h"
#include "base/ctx/instance_call.h"
#include "base/ctx/pipeline.h"
#include "devops/access/access_refresher.h"
#include "devops/access/asset_access.h"
#include "devops/controllers/login_guard.h"
#include "devops/controllers/services.h"
#include "devops/db/db_instance.h"
#include "devops/initialize/row_change_watch.h"
#include "devops/machine/ssh/client_cache.h"
#include "devops/machine/terminal/live_terminals.h"
#include "devops/models/secret_box.h"

namespace base::model {
class MysqlPool;
}
namespace base::ctx {
class TokenRevocations;
}
namespace base::metrics {
class ExpositionWriter;
}

namespace devops::initialize {

// Owns what the endpoints work with (see controllers::Services): the registered databases'
// pools, the machines' SSH clients with their probe scripts, and the terminal audit, made from
// the configuration over the application database. Main keeps it until the server has stopped
// and every request has ended.
class ConsoleServices {
  public:
    // Audit selects whether terminal sessions are audited (which reads t_terminal_session).
    enum class Audit { On, Off };

    // appDb and server outlive this object; pipeline is what every route runs around its
    // domain function (the permission check, the logs).
    ConsoleServices(base::model::MysqlPool& appDb, const base::config::Server& server,
                    const base::config::Dbs& dbs, base::ctx::Pipeline pipeline,
                    Audit audit = Audit::On);
    // Stop(), then the members in reverse order.
    ~ConsoleServices();
    ConsoleServices(const ConsoleServices&) = delete;
    ConsoleServices& operator=(const ConsoleServices&) = delete;

    const controllers::Services& Services() const { return services_; }

    // Ends the running fleet jobs (marked failed, "server stopped"), closes the machines' SSH
    // clients, then the registered databases' pools. Requests that
    // still use them fail from then on; later ones open new ones.
    void Stop();

    // With server.asset-access: grants, reads the grants (before the first request is served)
    // and keeps reading them; each round also ends the terminals whose right went away.
    // Nothing in "all" mode.
    void StartAccess();

    // Ends every terminal session running now, and every one opened later, as a closed
    // browser connection would (the first step of the server's stop). Returns at once; each
    // session closes on its own thread.
    void EndTerminals() { terminals_.EndAll(); }

    // Ends the terminal sessions whose account revocations refuses, or whose token has expired
    // (see controllers::EndRefusedTerminals). Returns at once.
    void EndRefusedTerminals(const base::ctx::TokenRevocations& revocations);

    // Closes the cached SSH clients and database pools whose row changed or went since the
    // last call, through any instance (see RowChangeWatch). Blocks for the reads; called by
    // one thread.
    void DropChangedRows() { rowChanges_.Check(); }

    // Tries again the terminal session rows whose completion failed. Blocks for the database.
    void RetryFailedRecords();

    // The console's own families for /metrics: terminals, SSH connections, registered
    // databases' pools, logins (console_metrics.cpp).
    void WriteMetrics(base::metrics::ExpositionWriter& out) const;

  private:
    std::optional<models::SecretBox> secrets_;
    db::DbInstances dbPools_;
    machine::ClientCache clients_;
    machine::LiveTerminals terminals_;
    access::AssetAccess access_;
    std::shared_ptr<controllers::TerminalAudit> audit_;
    std::unique_ptr<jobs::JobRunner> jobs_;  // null when t_job cannot be read
    RowChangeWatch rowChanges_;

    std::unique_ptr<controllers::LoginGuard> login_;
    std::unique_ptr<base::ctx::InstanceCallCheck> calls_;
    const base::ctx::Pipeline pipeline_;
    controllers::Services services_;
    // Destroyed first: its thread reads access_ and ends terminals_.
    std::unique_ptr<access::AccessRefresher> accessRefresher_;
};

}  // namespace devops::initialize
