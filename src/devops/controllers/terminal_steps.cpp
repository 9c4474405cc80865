#include "devops/controllers/terminal_steps.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>
#include <vector>

#include "base/utils/thread_name.h"

namespace devops::controllers {
namespace {

namespace asio = boost::asio;

struct Threads {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::vector<std::thread> threads;

    Threads() {
        for (int i = 0; i < TerminalSteps::kThreads; ++i) {
            threads.emplace_back([this] {
                base::utils::NameThisThread("terminal-steps");
                io.run();
            });
        }
    }
    ~Threads() {
        work.reset();
        io.stop();
        for (auto& t : threads) {
            t.join();
        }
    }
};

}  // namespace

asio::any_io_executor TerminalSteps::Executor() {
    static Threads shared;
    return shared.io.get_executor();
}

}  // namespace devops::controllers
