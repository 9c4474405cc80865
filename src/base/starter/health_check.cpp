/*
 * Answers a health probe by running SELECT 1 over one kept connection, opened at the first check
 * and replaced after a failure. Register routes GET and HEAD to a handler that turns Problem's
 * text into status and body. Problem looks at accepting_ before it takes mu_, so a stopping
 * instance answers without waiting for a check in progress.
 */
#include "base/starter/health_check.h"

#include "base/model/mysql/mysql_conn.h"

namespace base::starter {

HealthCheck::HealthCheck(model::ConnectOptions appDb)
    : options_([&] {
          appDb.connectTimeout = kLimit;
          appDb.readTimeout = kLimit;
          appDb.writeTimeout = kLimit;
          // An answer is all that counts: no need to wait for the node to catch up.
          appDb.galeraSyncWait = false;
          return std::move(appDb);
      }()) {}

// Defined here because the header only declares MysqlConn, and unique_ptr needs the complete type
// to delete it.
HealthCheck::~HealthCheck() = default;

std::string HealthCheck::Problem() {
    if (!accepting_) {
        return "stopping";
    }
    std::lock_guard lock(mu_);
    // A kept connection may have lost its server; a fresh one tries every server in turn.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!conn_ || conn_->Broken()) {
            auto conn = model::MysqlConn::Connect(options_);
            if (conn.has_error()) {
                conn_.reset();
                return "database: " + conn.error().Message();
            }
            conn_ = std::move(*conn);
        }
        bool answered = false;
        auto err = conn_->Query("SELECT 1", {}, [&](const model::ResultRow&) { answered = true; });
        if (!err.has_error() && answered) {
            return {};
        }
        // Dropped also when the query succeeded without a row, so the second attempt connects
        // anew. A failed Connect returns at once instead.
        conn_.reset();
        if (attempt == 1) {
            return "database: " + (err.has_error() ? err.error().Message() : "no answer");
        }
    }
    return "database: no answer";
}

void HealthCheck::Register(webx::Engine& router) {
    // Captures this, so the object must outlive the router's use of both routes.
    auto handler = [this](webx::RouterCtx& ctx) {
        const std::string problem = Problem();
        ctx.Resp.SetHeader("Content-Type", "text/plain; charset=utf-8");
        ctx.Resp.SetHeader("Cache-Control", "no-store");
        ctx.Resp.CommitStatus(problem.empty() ? 200 : 503);
        ctx.Resp.body = problem.empty() ? "ok" : problem;
    };
    router.GET("/healthz", handler);
    router.HEAD("/healthz", handler);
}

}  // namespace base::starter
