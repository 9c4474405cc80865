#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/ctx/token_revocations.h"

namespace base::model {
class MysqlPool;
}

namespace base::ctx {

// Reads t_token_revocation and the disabled accounts of t_account into a TokenRevocations
// every interval, on a thread of its own that the destructor stops and joins. Every time is
// the database's, so instances on hosts whose clocks differ agree on what is refused.
class RevocationRefresher {
  public:
    RevocationRefresher(model::MysqlPool& db, std::shared_ptr<TokenRevocations> revocations,
                        std::chrono::milliseconds interval = std::chrono::seconds(2));
    ~RevocationRefresher();
    RevocationRefresher(const RevocationRefresher&) = delete;
    RevocationRefresher& operator=(const RevocationRefresher&) = delete;

    // Reads the tables once and starts the thread; afterEachRead (may be empty) runs on that
    // thread after every read, successful or not. Without t_token_revocation revocation by
    // time is off (one WARNING line, false) while disabled accounts are still refused. A
    // failure to read for another reason is logged once and the thread keeps trying.
    bool Start(std::function<void()> afterEachRead = {});

  private:
    enum class Read { Done, NoTable, Failed };
    Read readOnce();
    void loop();

    model::MysqlPool& db_;
    std::shared_ptr<TokenRevocations> revocations_;
    std::chrono::milliseconds interval_;
    std::function<void()> afterEachRead_;
    bool withTable_ = true;
    std::mutex mu_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool failing_ = false;  // a failed read was logged; the next success clears it
    std::thread thread_;
};

}  // namespace base::ctx
