#pragma once

#include <memory>

struct st_mysql;

namespace base::model {

// A stream socket already joined to a server by someone else (the local end of a tunnel), and
// what keeps its far side running. A connection made over it owns both.
struct HandedStream {
    int fd = -1;
    std::shared_ptr<void> keeper;
};

// Logs h in over fd, which it takes over (closed on failure too), as mysql_real_connect would
// over TCP. h needs a connect timeout (the hand-over happens while the library waits for its
// connect). After it, h's waits for its socket go through a poll of its own.
bool ConnectOverStream(st_mysql* h, int fd, const char* user, const char* password,
                       const char* database, unsigned long flags);

}  // namespace base::model
