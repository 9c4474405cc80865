#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/ctx/token_revocations.h"

namespace base::model {
class MysqlPool;
}

namespace base::ctx {

// Reads t_token_revocation into a TokenRevocations every interval, on a thread of its own
// that the destructor stops and joins.
class RevocationRefresher {
  public:
    RevocationRefresher(model::MysqlPool& db, std::shared_ptr<TokenRevocations> revocations,
                        std::chrono::milliseconds interval = std::chrono::seconds(2));
    ~RevocationRefresher();
    RevocationRefresher(const RevocationRefresher&) = delete;
    RevocationRefresher& operator=(const RevocationRefresher&) = delete;

    // Reads the table once and starts the thread. Without the table revocation is off: one
    // WARNING line, no thread, false. A failure to read it for another reason is logged once
    // and the thread keeps trying.
    bool Start();

  private:
    enum class Read { Done, NoTable, Failed };
    Read readOnce();
    void loop();

    model::MysqlPool& db_;
    std::shared_ptr<TokenRevocations> revocations_;
    std::chrono::milliseconds interval_;
    std::mutex mu_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool failing_ = false;  // a failed read was logged; the next success clears it
    std::thread thread_;
};

}  // namespace base::ctx
