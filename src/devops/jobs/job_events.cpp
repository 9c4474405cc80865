#include "devops/jobs/job_events.h"

namespace devops::jobs {

void JobEvents::Append(std::string event) {
    {
        std::lock_guard lk(mu_);
        events_.push_back(std::move(event));
    }
    changed_.notify_all();
}

void JobEvents::End() {
    {
        std::lock_guard lk(mu_);
        ended_ = true;
    }
    changed_.notify_all();
}

std::vector<std::string> JobEvents::TakeFrom(std::size_t& next, std::chrono::milliseconds wait,
                                             bool& done) {
    std::unique_lock lk(mu_);
    changed_.wait_for(lk, wait, [&] { return ended_ || next < events_.size(); });
    std::vector<std::string> taken;
    for (; next < events_.size(); ++next) {
        taken.push_back(events_[next]);
    }
    done = ended_;
    return taken;
}

std::size_t JobEvents::Size() const {
    std::lock_guard lk(mu_);
    return events_.size();
}

}  // namespace devops::jobs
