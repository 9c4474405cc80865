/*
 * Keeps a server under steady load from several threads while a test watches the tally. Each
 * thread loops over the shared, constant request list, has the answers judged and books each
 * outcome in counts_ under mu_; the test reads, clears or waits on those counts from its own
 * thread. Stop raises stopping_ and joins, so a thread first finishes the exchange it is in.
 */
#include "tests/support/request_load.h"

#include <exception>

namespace tests::support {

namespace {
using Clock = std::chrono::steady_clock;
constexpr std::size_t kMaxSamples = 5;
constexpr auto kPoll = std::chrono::milliseconds(10);
}  // namespace

RequestLoad::RequestLoad(int port, std::vector<LoadRequest> requests, int threads, LoadJudge judge)
    : port_(port), requests_(std::move(requests)), judge_(std::move(judge)) {
    for (int i = 0; i < threads; ++i) {
        // The threads start in the constructor body, when the members they use are already
        // initialised.
        threads_.emplace_back([this, i] { run(static_cast<std::size_t>(i)); });
    }
}

RequestLoad::~RequestLoad() { Stop(); }

void RequestLoad::Stop() {
    stopping_ = true;
    for (auto& t : threads_) {
        if (t.joinable()) {
            t.join();
        }
    }
}

void RequestLoad::run(std::size_t first) {
    for (std::size_t i = first; !stopping_; ++i) {
        // With 3 requests, thread 1 sends numbers 1, 2, 0, 1 and so on. The list must not be
        // empty, as its size is the divisor.
        const LoadRequest& r = requests_[i % requests_.size()];
        const auto start = Clock::now();
        Verdict verdict = Verdict::Wrong;
        std::string sample;
        bool transportError = false;
        try {
            HttpAnswer answer = HttpFetch(port_, r.Method, r.Target, r.Body, r.Headers);
            verdict = judge_(r, answer);
            sample = std::to_string(answer.Status) + " " + answer.Body.substr(0, 300);
        } catch (const std::exception& e) {
            // An exception thrown by the judge is counted here too.
            transportError = true;
            sample = e.what();
        }
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        // Taken after the exchange, so a slow answer does not hold up the other threads or a
        // reader.
        std::lock_guard lock(mu_);
        counts_.Slowest = std::max(counts_.Slowest, took);
        if (transportError) {
            ++counts_.TransportErrors;
        } else if (verdict == Verdict::Served) {
            ++counts_.Served;
        } else if (verdict == Verdict::Refused) {
            ++counts_.Refused;
        } else {
            ++counts_.Wrong;
        }
        if ((transportError || verdict == Verdict::Wrong) && counts_.Samples.size() < kMaxSamples) {
            counts_.Samples.push_back(r.Name + ": " + sample);
        }
    }
}

LoadCounts RequestLoad::Snapshot() const {
    std::lock_guard lock(mu_);
    return counts_;
}

void RequestLoad::Reset() {
    std::lock_guard lock(mu_);
    counts_ = LoadCounts{};
}

long RequestLoad::countOf(Verdict v) const {
    std::lock_guard lock(mu_);
    switch (v) {
        case Verdict::Served:
            return counts_.Served;
        case Verdict::Refused:
            return counts_.Refused;
        case Verdict::Wrong:
            break;
    }
    return counts_.Wrong;
}

bool RequestLoad::WaitFor(Verdict v, long more, std::chrono::milliseconds timeout) const {
    // The target builds on the count at the call: 7 served and more = 20 waits for 27. A Reset
    // meanwhile puts the count back to zero, and the full 27 are then needed.
    const long want = countOf(v) + more;
    const auto deadline = Clock::now() + timeout;
    while (countOf(v) < want) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

}  // namespace tests::support
