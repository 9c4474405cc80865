#pragma once

#include <memory>

#include "base/webx/router.h"
#include "devops/controllers/services.h"

namespace devops::initialize {

// The router of the server settings of s: run mode, static directories, static files, CORS
// when switched on, then "/api" with the account, database and machine route tables in that
// order, then "/api/admin". The routes work with s, which outlives the router. Throws
// std::invalid_argument for an unknown server.model and base::webx::RouteError for a bad
// static path.
// metrics, when given, answers GET /metrics (ahead of CORS, outside "/api").
std::unique_ptr<base::webx::Engine> InitRouter(const controllers::Services& s,
                                               base::webx::HandlerFunc metrics = nullptr);

}  // namespace devops::initialize
