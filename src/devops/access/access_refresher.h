#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "devops/access/asset_access.h"

namespace base::model {
class MysqlPool;
}

namespace devops::access {

// Reads the grants into an AssetAccess every interval (and soon after Wake), on a thread of
// its own that the destructor stops and joins. After every round, read or not, afterRound
// runs on that thread (to end what the grants no longer allow: a grant may also expire
// between reads).
class AccessRefresher {
  public:
    AccessRefresher(base::model::MysqlPool& db, AssetAccess& access,
                    std::function<void()> afterRound,
                    std::chrono::milliseconds interval = std::chrono::seconds(2));
    ~AccessRefresher();
    AccessRefresher(const AccessRefresher&) = delete;
    AccessRefresher& operator=(const AccessRefresher&) = delete;

    // Reads the grants once, then starts the thread. Missing tables leave only the admins
    // with access (one WARNING line); any other failure is logged once until a read succeeds,
    // and requests are answered "server error" until the first one does.
    void Start();

    // Asks for a read now (after this instance changed groups, members or grants).
    void Wake();

  private:
    void readOnce();
    void loop();

    base::model::MysqlPool& db_;
    AssetAccess& access_;
    std::function<void()> afterRound_;
    std::chrono::milliseconds interval_;
    std::mutex mu_;
    std::condition_variable wake_;
    bool stopping_ = false;  // under mu_
    bool woken_ = false;     // under mu_
    bool failing_ = false;   // a failed read was logged; the next success clears it
    bool missingWarned_ = false;
    std::thread thread_;
};

}  // namespace devops::access
