#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace devops::jobs {

// The events of one running job, in order, each a JSON object's text: what Server-Sent Events
// subscribers read. Appended by the job's workers, read by any number of subscribers; ended
// when the job ends.
class JobEvents {
  public:
    void Append(std::string event);
    // No more events will come; waiting readers wake.
    void End();

    // Events from index next on (next is advanced past them), waiting up to wait for one to
    // come; done is set once the job ended and every event was taken.
    std::vector<std::string> TakeFrom(std::size_t& next, std::chrono::milliseconds wait,
                                      bool& done);
    // The index of the next event to come.
    std::size_t Size() const;

  private:
    mutable std::mutex mu_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    bool ended_ = false;
};

}  // namespace devops::jobs
