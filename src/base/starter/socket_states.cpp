#include "base/starter/socket_states.h"

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <vector>

namespace base::starter {

void ReserveSocketStates(boost::asio::io_context& io, std::size_t count) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    // Other threads may be opening files meanwhile: leave them plenty of descriptors.
    constexpr rlim_t kSpare = 1024;
    if (limit.rlim_cur <= kSpare) {
        return;
    }
    count = std::min<std::size_t>(count, static_cast<std::size_t>(limit.rlim_cur - kSpare));
    std::vector<boost::asio::ip::tcp::socket> sockets;
    sockets.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        boost::asio::ip::tcp::socket socket(io);
        boost::system::error_code ec;
        socket.open(boost::asio::ip::tcp::v4(), ec);
        if (ec) {
            break;
        }
        sockets.push_back(std::move(socket));
    }
    // Closing them hands their states back to the pool, next to one another.
}

}  // namespace base::starter
