#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "base/model/mysql/connect_options.h"
#include "base/webx/router.h"

namespace base::model {
class MysqlConn;
}

namespace base::starter {

// The answer of GET /healthz for a load balancer: whether the application database (any of
// its servers) answers SELECT 1 within kLimit and this instance still takes new requests.
// The check has a connection of its own, so a pool whose connections are all busy does not
// make a healthy instance look sick.
class HealthCheck {
  public:
    static constexpr std::chrono::seconds kLimit{1};

    explicit HealthCheck(model::ConnectOptions appDb);
    ~HealthCheck();
    HealthCheck(const HealthCheck&) = delete;
    HealthCheck& operator=(const HealthCheck&) = delete;

    // From the start of the stop on, the check fails with "stopping".
    void StopAccepting() { accepting_ = false; }

    // Empty when healthy; otherwise the cause. Blocks for the database's answer.
    std::string Problem();

    // GET /healthz: 200 "ok", or 503 with the cause (text/plain, no token, no log entry).
    void Register(webx::Engine& router);

  private:
    const model::ConnectOptions options_;
    std::atomic<bool> accepting_{true};
    std::mutex mu_;  // one check at a time; guards conn_
    std::unique_ptr<model::MysqlConn> conn_;
};

}  // namespace base::starter
