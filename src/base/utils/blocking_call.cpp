/*
 * Counts nested scopes in a per-thread depth, so the thread's hooks run only as the outermost
 * BlockingCall begins and ends; being thread_local, neither variable needs a lock.
 */
#include "base/utils/blocking_call.h"

namespace base::utils {
namespace {

thread_local BlockingHooks threadHooks;
thread_local int depth = 0;

}  // namespace

void SetThreadBlockingHooks(BlockingHooks hooks) { threadHooks = hooks; }

BlockingCall::BlockingCall() {
    if (depth++ == 0 && threadHooks.enter != nullptr) {
        threadHooks.enter(threadHooks.owner);
    }
}

BlockingCall::~BlockingCall() {
    if (--depth == 0 && threadHooks.leave != nullptr) {
        threadHooks.leave(threadHooks.owner);
    }
}

}  // namespace base::utils
