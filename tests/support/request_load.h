#pragma once

// Client threads that send a mix of requests to a server in a loop, for fault tests: each
// answer is judged by the test and counted, with the slowest exchange and a few samples of
// answers judged wrong.
//
//   tests::support::RequestLoad load(port, requests, 4, judge);  // starts at once
//   load.WaitFor(Verdict::Served, 20, 10s);  // 20 more answers judged Served within 10 s
//   auto seen = load.Snapshot();             // counts so far
//   load.Reset();                            // counts from zero from now on
//   load.Stop();                             // joins the threads (also on destruction)
//
// A request that throws (refused connection, broken or missing answer within HttpFetch's
// limit) counts as a transport error.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http_client.h"

namespace tests::support {

struct LoadRequest {
    std::string Name, Method, Target, Body;
    HttpHeaders Headers;
};

// Served: the normal answer; Refused: the clean failure the test expects; Wrong: anything
// else.
enum class Verdict { Served, Refused, Wrong };

using LoadJudge = std::function<Verdict(const LoadRequest&, const HttpAnswer&)>;

struct LoadCounts {
    long Served = 0;
    long Refused = 0;
    long Wrong = 0;
    long TransportErrors = 0;
    std::chrono::milliseconds Slowest{0};
    // "<request name>: <status> <body or error>" of the first few wrong answers and errors.
    std::vector<std::string> Samples;
};

class RequestLoad {
  public:
    // Each of `threads` threads sends the requests in turn (starting at a different one).
    RequestLoad(int port, std::vector<LoadRequest> requests, int threads, LoadJudge judge);
    ~RequestLoad();
    RequestLoad(const RequestLoad&) = delete;
    RequestLoad& operator=(const RequestLoad&) = delete;

    LoadCounts Snapshot() const;
    void Reset();
    // Whether `more` answers with verdict v came (after the call) within timeout.
    bool WaitFor(Verdict v, long more, std::chrono::milliseconds timeout) const;
    void Stop();

  private:
    void run(std::size_t first);
    long countOf(Verdict v) const;

    const int port_;
    const std::vector<LoadRequest> requests_;
    const LoadJudge judge_;
    mutable std::mutex mu_;
    LoadCounts counts_;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
};

}  // namespace tests::support
