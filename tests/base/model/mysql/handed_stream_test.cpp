// Connections over handed streams against the real MariaDB: each stream is one end of a
// socketpair whose other end a thread joins to the server's TCP port (what a tunnel does), and
// the options' host:port names an address that never answers, so nothing reaches the server
// any other way.
#include "base/model/mysql/handed_stream.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "base/model/mysql/connect_options.h"
#include "base/model/mysql/mysql_pool.h"
#include "support/mariadb_server.h"

namespace {

using base::model::ConnectOptions;
using base::model::HandedStream;
using base::model::MysqlPool;
using base::model::ResultRow;
using tests::support::SharedMariaDb;

// What the far side of a stream does.
enum class FarSide { Server, CloseAtOnce, SayNothing };

// The far side of one stream; stops its thread when released.
class Bridge {
  public:
    Bridge(int fd, FarSide side) : fd_(fd) {
        if (side == FarSide::CloseAtOnce) {
            ::shutdown(fd_, SHUT_RDWR);
            return;
        }
        if (side == FarSide::Server) {
            server_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(SharedMariaDb().Port()));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            EXPECT_EQ(::connect(server_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        }
        pump_ = std::thread([this] { pump(); });
    }
    ~Bridge() {
        stop_ = true;
        if (pump_.joinable()) {
            pump_.join();
        }
        for (int fd : {fd_, server_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    // Ends both directions, as a tunnel that dies does.
    void Cut() { cut_ = true; }

  private:
    void pump() {
        char buf[65536];
        while (!stop_ && !cut_) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {server_, POLLIN, 0}};
            if (::poll(p, server_ >= 0 ? 2 : 1, 20) <= 0) {
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                if (p[i].revents == 0) {
                    continue;
                }
                const int from = i == 0 ? fd_ : server_;
                const int to = i == 0 ? server_ : fd_;
                const ssize_t n = ::read(from, buf, sizeof buf);
                if (n <= 0 || to < 0 || ::send(to, buf, n, MSG_NOSIGNAL) != n) {
                    cut_ = true;
                }
            }
        }
        ::shutdown(fd_, SHUT_RDWR);
    }

    int fd_;
    int server_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> cut_{false};
    std::thread pump_;
};

struct Streams {
    FarSide side = FarSide::Server;
    std::atomic<int> opened{0};
    std::weak_ptr<Bridge> last;
};

ConnectOptions optionsOver(const std::shared_ptr<Streams>& streams) {
    ConnectOptions options;
    EXPECT_FALSE(
        base::model::MysqlOptionsFromConfig(SharedMariaDb().MysqlConfig(), options).has_error());
    options.host = "192.0.2.1";  // documentation address: never answers
    options.port = 9;
    options.connectTimeout = std::chrono::seconds(1);
    options.readTimeout = std::chrono::seconds(5);
    options.openStream = [streams]() -> base::biz::Expected<HandedStream> {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            return base::biz::Error("socketpair failed");
        }
        auto bridge = std::make_shared<Bridge>(fds[1], streams->side);
        streams->last = bridge;
        ++streams->opened;
        return HandedStream{fds[0], bridge};
    };
    return options;
}

std::size_t openDescriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
}

TEST(HandedStream, PooledConnectionsLogInAndStreamRowsOverHandedStreams) {
    auto streams = std::make_shared<Streams>();
    auto pool = MysqlPool::Open(optionsOver(streams));
    pool->SetMaxIdleConns(2);
    std::int64_t rows = 0;
    std::int64_t sum = 0;
    auto err = pool->Query("SELECT seq FROM seq_1_to_200000", {}, [&](const ResultRow& r) {
        ++rows;
        sum += std::stoll(std::string(r.Cell(0).Text()));
    });
    ASSERT_FALSE(err.has_error()) << err.error().Message();
    EXPECT_EQ(rows, 200000);
    EXPECT_EQ(sum, 200000LL * 200001 / 2);
    // The idle connection is reused; a KILL, sent on a connection of its own, opens a second
    // stream and reaches the server (which knows no such session).
    ASSERT_FALSE(pool->Ping().has_error());
    EXPECT_EQ(streams->opened, 1);
    auto killed = pool->KillQuery(999999999);
    ASSERT_TRUE(killed.has_error());
    EXPECT_TRUE(killed.error().Message().starts_with("Error 1094 ")) << killed.error().Message();
    EXPECT_EQ(streams->opened, 2);
    pool->Close();
}

TEST(HandedStream, AStreamThatFailsFailsTheConnectAndLeavesNoDescriptor) {
    struct Case {
        const char* what;
        FarSide side;
        std::string expected;  // the start of the error
    };
    const Case cases[] = {
        {"closed at once", FarSide::CloseAtOnce, "Error 2013 "},
        {"silent until the connect limit", FarSide::SayNothing, "Error 2013 "},
    };
    {
        // What lives for the process (the server fixture, the client library) exists first.
        auto warm = MysqlPool::Open(optionsOver(std::make_shared<Streams>()));
        ASSERT_FALSE(warm->Ping().has_error());
        warm->Close();
    }
    const std::size_t before = openDescriptors();
    for (const auto& c : cases) {
        auto streams = std::make_shared<Streams>();
        streams->side = c.side;
        auto pool = MysqlPool::Open(optionsOver(streams));
        auto err = pool->Ping();
        ASSERT_TRUE(err.has_error()) << c.what;
        EXPECT_TRUE(err.error().Message().starts_with(c.expected))
            << c.what << ": " << err.error().Message();
        EXPECT_EQ(streams->opened, 1) << c.what;
        pool->Close();
    }
    // The library's own socket and every stream are closed.
    EXPECT_EQ(openDescriptors(), before);

    auto options = optionsOver(std::make_shared<Streams>());
    options.openStream = []() -> base::biz::Expected<HandedStream> {
        return base::biz::Error("machine m1 unreachable: refused");
    };
    auto pool = MysqlPool::Open(options);
    auto err = pool->Ping();
    ASSERT_TRUE(err.has_error());
    EXPECT_EQ(err.error().Message(), "machine m1 unreachable: refused");
    EXPECT_TRUE(err.error().Is(base::biz::ErrorCode::Unavailable));
}

TEST(HandedStream, AStreamCutUnderAQueryFailsItAndTheNextQueryOpensAnother) {
    auto streams = std::make_shared<Streams>();
    auto pool = MysqlPool::Open(optionsOver(streams));
    bool cut = false;
    auto err =
        pool->Query("SELECT seq, SLEEP(0.001) FROM seq_1_to_100000", {}, [&](const ResultRow&) {
            if (auto bridge = streams->last.lock(); bridge && !cut) {
                bridge->Cut();
                cut = true;
            }
        });
    EXPECT_TRUE(cut);
    ASSERT_TRUE(err.has_error());
    EXPECT_TRUE(err.error().Message().starts_with("Error 2013 ")) << err.error().Message();
    ASSERT_FALSE(pool->Ping().has_error());
    EXPECT_EQ(streams->opened, 2);
}

}  // namespace
