#pragma once

#include <functional>

#include "base/webx/client_watch.h"

namespace base::starter {

// Watches the connected socket fd, on a thread of its own, for the peer closing or resetting
// the connection (data the peer sends meanwhile is left unread) and then calls onGone once.
// The socket must stay open until the watch ends. When no thread can be started the watch
// never fires.
webx::ClientWatch WatchPeerClose(int fd, std::function<void()> onGone);

}  // namespace base::starter
