// Static files through the real server process: a large file is streamed from disk, so
// parallel downloads and HEAD requests hold little memory whatever the file's size.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/mariadb_server.h"
#include "tests/support/process_memory.h"
#include "tests/support/server_process.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using tests::support::MemoryOf;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;

// Measures how far the peak memory of a real server process grows while it answers requests for
// one 128 MiB file served under /files. A first HEAD request warms the server up, the peak is
// noted, and then another HEAD and four parallel GETs follow. The socket client counts body bytes
// without keeping them, and the peak is read by process id, so the client's own memory does not
// count. The limit of 32 MiB is a quarter of one file, so holding even one whole body would break
// it.
constexpr std::int64_t kFileBytes = std::int64_t{128} << 20;

// Sends one request and reads the answer to its end, keeping only its head and the number
// of bytes after it.
struct Download {
    std::string head;
    std::int64_t bodyBytes = 0;
};

// Reads until the peer closes, so the request must carry "Connection: close"; a connection kept
// open would end only with the 30-second receive timeout. A failed connect or short send throws
// nothing and returns an empty Download.
Download download(int port, const std::string& request) {
    Download d;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        std::vector<char> buf(1 << 20);
        std::string start;
        for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;) {
            // The blank line may be split between reads, so text is gathered until it appears.
            // With 200 bytes gathered and the blank line at 150, the head takes 154 bytes and the
            // other 46 already count as body.
            if (d.head.empty()) {
                start.append(buf.data(), static_cast<std::size_t>(n));
                auto end = start.find("\r\n\r\n");
                if (end != std::string::npos) {
                    d.head = start.substr(0, end + 4);
                    d.bodyBytes = static_cast<std::int64_t>(start.size() - end - 4);
                }
            } else {
                d.bodyBytes += n;
            }
        }
    }
    ::close(fd);
    return d;
}

TEST(StaticFileMemory, LargeFilesAreStreamedAndHeadReadsNothing) {
    // A sparse file: large on the wire, nothing on disk.
    const fs::path www = tests::support::MakeTempDir("opsconsole-static-memory");
    { std::ofstream(www / "big.bin"); }
    fs::resize_file(www / "big.bin", kFileBytes);
    tests::support::ServerConfig config;
    config.Mysql = SharedMariaDb().MysqlConfig();
    config.ExtraServerYaml = "static:\n- relative-path: /files\n  root: " + www.string() + "\n";
    ServerProcess server(config);
    const std::string get = "GET /files/big.bin HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
    const std::string head = "HEAD /files/big.bin HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
    download(server.Port(), head);
    const std::int64_t before = MemoryOf(server.Pid()).Peak;

    Download heads = download(server.Port(), head);
    EXPECT_NE(heads.head.find("Content-Length: " + std::to_string(kFileBytes) + "\r\n"),
              std::string::npos)
        << heads.head;
    EXPECT_EQ(heads.bodyBytes, 0);
    // Sized before the threads start and not resized after, since each thread writes its result
    // through a reference to its own element.
    std::vector<Download> got(4);
    std::vector<std::thread> clients;
    for (auto& d : got) {
        clients.emplace_back([&] { d = download(server.Port(), get); });
    }
    for (auto& c : clients) {
        c.join();
    }
    for (const auto& d : got) {
        EXPECT_EQ(d.bodyBytes, kFileBytes) << d.head;
    }
    const std::int64_t grown = MemoryOf(server.Pid()).Peak - before;
    RecordProperty("peak_rss_growth_bytes", std::to_string(grown));
    EXPECT_LT(grown, std::int64_t{32} << 20);
    fs::remove_all(www);
}

}  // namespace
