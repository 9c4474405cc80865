#pragma once

#include <chrono>
#include <thread>

namespace tests::support {

// Polls condition every poll interval until it holds or timeout has passed; whether it held.
// The default timeout leaves room for the sanitizer builds; pass a shorter one where a quick
// answer is part of what is tested.
template <class F>
bool Eventually(F condition, std::chrono::milliseconds timeout = std::chrono::seconds(15),
                std::chrono::milliseconds poll = std::chrono::milliseconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace tests::support
