#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/metrics/exposition_writer.h"

namespace base::metrics {

// What /metrics answers: the families of every collector added, in the order added. A
// collector reads its figures when the page is asked for (atomics, pool counters), so nothing
// is computed between scrapes. Collectors are added at start, and by the web server once it
// listens; each must outlive the registry's use, or be removed by the token Add returns.
class Registry {
  public:
    using Collector = std::function<void(ExpositionWriter&)>;

    // Returns a number that Remove takes.
    int Add(Collector collector);
    void Remove(int id);
    // The whole exposition text.
    std::string Render() const;

  private:
    mutable std::mutex mu_;
    std::vector<std::pair<int, Collector>> collectors_;
    int nextId_ = 0;
};

}  // namespace base::metrics
