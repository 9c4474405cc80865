#pragma once

namespace base::utils {

// What the owner of a thread (a pool of I/O threads) does when code on it starts and ends a
// wait for a peer, such as a database's answer: set per thread by that owner.
struct BlockingHooks {
    void (*enter)(void* owner) = nullptr;
    void (*leave)(void* owner) = nullptr;
    void* owner = nullptr;
};

// Sets the calling thread's hooks; default hooks (null functions) mean none.
void SetThreadBlockingHooks(BlockingHooks hooks);

// Marks the calling thread as waiting for a peer while in scope, so that its owner can let
// another thread serve the rest of its work meanwhile. Nested scopes count once; on a thread
// without hooks it does nothing.
class BlockingCall {
  public:
    BlockingCall();
    ~BlockingCall();
    BlockingCall(const BlockingCall&) = delete;
    BlockingCall& operator=(const BlockingCall&) = delete;
};

}  // namespace base::utils
