/*
 * Keeps the collectors under one mutex that is held through a whole rendering, so a collector must
 * not call back into the registry.
 */
#include "base/metrics/registry.h"

#include <algorithm>

namespace base::metrics {

int Registry::Add(Collector collector) {
    std::lock_guard lock(mu_);
    collectors_.emplace_back(nextId_, std::move(collector));
    return nextId_++;
}

// Render holds the same mutex, so once this returns the collector is neither running nor run again
// by Render.
void Registry::Remove(int id) {
    std::lock_guard lock(mu_);
    std::erase_if(collectors_, [id](const auto& c) { return c.first == id; });
}

std::string Registry::Render() const {
    ExpositionWriter out;
    std::lock_guard lock(mu_);
    for (const auto& [id, collect] : collectors_) {
        collect(out);
    }
    return out.Text();
}

}  // namespace base::metrics
