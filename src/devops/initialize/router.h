#pragma once

#include <memory>

#include "base/config/config.h"
#include "base/webx/router.h"

namespace devops::initialize {

// The router of the configured server section (global::Config()); see NewRouter.
std::unique_ptr<base::webx::Engine> InitRouter();
// Run mode, static directories, static files, CORS when switched on, then "/api" with the
// account, database and machine route tables in that order. Throws std::invalid_argument
// for an unknown server.model and base::webx::RouteError for a bad static path.
std::unique_ptr<base::webx::Engine> NewRouter(const base::config::Server& server);

}  // namespace devops::initialize
