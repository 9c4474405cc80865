#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

namespace devops::controllers {

// The few threads that run the blocking steps of terminal sessions: opening the shell (the
// machine's connection, the channel, the session's row) and completing the record. The
// sessions themselves run on their connections' executors, so these threads wait only for
// such steps and sleep while every terminal is idle. Started on first use; at most kThreads
// steps run at once, the others queue.
class TerminalSteps {
  public:
    static constexpr int kThreads = 4;

    static boost::asio::any_io_executor Executor();

    // Runs fn on one of the threads and resumes the caller on its own executor with fn's
    // result (or its exception).
    template <class F>
    static boost::asio::awaitable<std::invoke_result_t<F>> Run(F fn) {
        return boost::asio::co_spawn(
            Executor(),
            [](F step) -> boost::asio::awaitable<std::invoke_result_t<F>> {
                co_return step();
            }(std::move(fn)),
            boost::asio::use_awaitable);
    }
};

}  // namespace devops::controllers
