#pragma once

#include <memory>

#include "base/metrics/address_allow_list.h"
#include "base/metrics/registry.h"
#include "base/webx/http.h"

namespace base::metrics {

// GET /metrics: the registry in the text exposition format for a client address that the
// allow list holds, 403 for any other. No token, no operation-log entry.
webx::HandlerFunc MetricsRoute(std::shared_ptr<const Registry> registry, AddressAllowList allowed);

}  // namespace base::metrics
