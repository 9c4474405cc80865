/*
 * Runs each io_context on a thread of its own; work guards taken in the constructor keep run()
 * from returning while a loop has nothing to do. Stop releases the guards, stops the contexts and
 * joins the threads, and a repeated call finds none left to join.
 */
#include "base/starter/io_threads.h"

#include <string>

#include "base/utils/thread_name.h"

namespace base::starter {

IoThreads::IoThreads(const std::vector<boost::asio::io_context*>& contexts) : contexts_(contexts) {
    for (auto* io : contexts_) {
        guards_.emplace_back(io->get_executor());
    }
}

IoThreads::~IoThreads() { Stop(); }

void IoThreads::Start() {
    // Joined threads stay in the vector, so a stopped set is not started again.
    if (!threads_.empty()) {
        return;
    }
    for (std::size_t i = 0; i < contexts_.size(); ++i) {
        threads_.emplace_back([io = contexts_[i], i] {
            utils::NameThisThread("io-" + std::to_string(i));
            for (;;) {
                try {
                    io->run();
                    return;
                } catch (...) {
                    // A connection's failure must not end the loop; that connection is gone.
                }
            }
        });
    }
}

void IoThreads::Stop() {
    for (auto& guard : guards_) {
        guard.reset();
    }
    for (auto* io : contexts_) {
        io->stop();
    }
    for (auto& t : threads_) {
        if (t.joinable()) {
            t.join();
        }
    }
}

}  // namespace base::starter
