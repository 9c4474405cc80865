#pragma once

#include <memory>

#include "base/config/config.h"
#include "base/webx/router.h"

namespace devops::controllers {
class TerminalAudit;
}

namespace devops::initialize {

// The router of the configured server section (global::Config()), with the terminal audit
// of the application database; see NewRouter.
std::unique_ptr<base::webx::Engine> InitRouter();
// Run mode, static directories, static files, CORS when switched on, then "/api" with the
// account, database and machine route tables in that order, then "/api/admin". Terminals are
// recorded by audit (null: not recorded). Throws std::invalid_argument for an unknown
// server.model and base::webx::RouteError for a bad static path.
std::unique_ptr<base::webx::Engine> NewRouter(
    const base::config::Server& server,
    std::shared_ptr<controllers::TerminalAudit> audit = nullptr);

}  // namespace devops::initialize
