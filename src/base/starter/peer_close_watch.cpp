/*
 * Each watch has one thread blocked in poll on two descriptors, the socket and an eventfd. A
 * closed or broken socket leads to onGone; the eventfd tells the thread to leave without it. The
 * closure handed to ClientWatch writes the eventfd, joins the thread and closes the eventfd.
 */
#include "base/starter/peer_close_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

namespace base::starter {

webx::ClientWatch WatchPeerClose(int fd, std::function<void()> onGone) {
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        return {};
    }
    std::shared_ptr<std::thread> watcher;
    try {
        watcher = std::make_shared<std::thread>([fd, wake, onGone = std::move(onGone)] {
            // POLLRDHUP without POLLIN: a pipelined request does not wake the watch.
            pollfd fds[2] = {{fd, POLLRDHUP, 0}, {wake, POLLIN, 0}};
            for (;;) {
                const int n = ::poll(fds, 2, -1);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                // Tested before the socket, so if both are ready in one poll, onGone is not
                // called.
                if (n < 0 || fds[1].revents != 0) {
                    return;
                }
                if ((fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
                    onGone();
                    return;
                }
            }
        });
    } catch (const std::system_error&) {
        ::close(wake);
        return {};
    }
    return webx::ClientWatch([watcher, wake] {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake, &one, sizeof one);
        // Joined before the close, so the thread cannot poll a descriptor number already reused.
        watcher->join();
        ::close(wake);
    });
}

}  // namespace base::starter
