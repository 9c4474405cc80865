#pragma once

#include <memory>

#include "base/ctx/handlers.h"
#include "base/metrics/request_metrics.h"

namespace base::ctx {

// The after handler that counts and times every request of the pipeline by its route pattern,
// HTTP status and envelope code (200 on success, the business error's code, 500 otherwise).
class RequestMetricsHandler : public AfterHandler {
  public:
    explicit RequestMetricsHandler(std::shared_ptr<metrics::RequestMetrics> metrics)
        : metrics_(std::move(metrics)) {}
    void AfterHandle(ReqCtx& rc) override;

  private:
    std::shared_ptr<metrics::RequestMetrics> metrics_;
};

}  // namespace base::ctx
