#pragma once

#include <string>

#include "base/ctx/pipeline.h"
#include "base/ctx/req_ctx.h"
#include "base/webx/http.h"
#include "devops/controllers/asset_checks.h"
#include "devops/controllers/services.h"

namespace devops::routers {

// Whether the route's permission check asks for an access token.
enum class Token { Needed, NotNeeded };

// A domain function that works with the services of the route table.
using ServiceHandler = void (*)(base::ctx::ReqCtx&, const controllers::Services&);

// A route whose domain function runs under the handler chain of steps (which outlives the
// route), unlogged.
base::webx::HandlerFunc Route(const base::ctx::Pipeline& steps, base::ctx::HandlerFunc handler,
                              Token token = Token::Needed);
// The same for a domain function handed the services s, which outlive the route, under their
// pipeline.
base::webx::HandlerFunc Route(const controllers::Services& s, ServiceHandler handler,
                              Token token = Token::Needed);

// The same, with an operation-log entry of the description.
base::webx::HandlerFunc LoggedRoute(const base::ctx::Pipeline& steps, std::string description,
                                    base::ctx::HandlerFunc handler, Token token = Token::Needed);
base::webx::HandlerFunc LoggedRoute(std::string description, const controllers::Services& s,
                                    ServiceHandler handler, Token token = Token::Needed);

// A route whose domain function takes the connection over (the terminal's WebSocket): the same
// token check (the token may come in the query) and log path as every other route, and no
// envelope after the domain function, which answers by itself.
base::webx::HandlerFunc TakeoverRoute(const controllers::Services& s, ServiceHandler handler);

// A route on one asset: after the token check, the caller must pass rule (see
// controllers::RequireAsset) before the domain function runs.
base::webx::HandlerFunc Route(const controllers::Services& s, controllers::AssetRule rule,
                              ServiceHandler handler);
base::webx::HandlerFunc LoggedRoute(std::string description, const controllers::Services& s,
                                    controllers::AssetRule rule, ServiceHandler handler);

}  // namespace devops::routers
