#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "base/ctx/operation_log_entry.h"

namespace base::ctx {

// The operation-log entries that could not be written to t_operation_log, kept in order in a
// local file (server.oplog-spool) until the database takes them: one JSON object per line, and
// beside it "<path>.done" with how many bytes of the file the table already holds, so that a
// process killed while writing them out starts where it stopped. Used by the writer's thread
// alone.
class OperationLogSpool {
  public:
    // The file may hold entries left by an earlier process; limitBytes bounds its size.
    OperationLogSpool(std::string path, std::uint64_t limitBytes);

    // Whether every entry in the file is in the table.
    bool Empty() const { return done_ >= size_; }
    // Bytes of the file not yet in the table.
    std::uint64_t PendingBytes() const { return size_ > done_ ? size_ - done_ : 0; }

    // Appends the entries in order; those that would pass the limit are left out. Returns how
    // many were left out (all of them when the file cannot be written).
    std::size_t Append(const std::deque<OperationLogEntry>& entries);

    // Up to n of the entries not yet in the table, oldest first (a line that cannot be read,
    // such as the last one of a killed process, is skipped).
    std::deque<OperationLogEntry> Next(std::size_t n);
    // The entries of the last Next are in the table; the file is emptied once all are.
    void Written();

  private:
    void load();
    void saveDone();

    const std::string path_;
    const std::string donePath_;
    const std::uint64_t limit_;
    std::uint64_t size_ = 0;      // bytes of the file
    std::uint64_t done_ = 0;      // bytes of it the table holds
    std::uint64_t nextDone_ = 0;  // done_ once the last Next is written
};

}  // namespace base::ctx
