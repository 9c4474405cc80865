#pragma once

// The TCP sockets a process holds, as the kernel's tables list them.
//
//   for (const auto& s : tests::controllers::TcpSocketsOf(pid)) s.local, s.remote, s.state
//   tests::controllers::ProcAddress("127.0.0.2", 3306)   // "0200007F:0CEA", as the tables write it
//
// A socket only bound (never listening nor connected) is in no table.

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tests::controllers {

inline constexpr int kTcpEstablished = 1;
inline constexpr int kTcpListen = 10;

struct TcpSocket {
    std::string local, remote;  // "0100007F:1F90"
    int state = 0;
};

inline std::vector<TcpSocket> TcpSocketsOf(pid_t pid) {
    std::set<std::string> inodes;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (!ec && target.rfind("socket:[", 0) == 0) {
            inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    std::vector<TcpSocket> sockets;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >>
                timeout >> inode;
            if (inodes.count(inode) != 0) {
                sockets.push_back({local, remote, std::stoi(state, nullptr, 16)});
            }
        }
    }
    return sockets;
}

// An IPv4 address and port as the tables write them; an IPv6 table writes an IPv4 peer mapped,
// ending in the same digits.
inline std::string ProcAddress(const std::string& ip, int port) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(ip.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    char text[32];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X:%04X", d, c, b, a, port);
    return text;
}

inline bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace tests::controllers
