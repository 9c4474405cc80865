#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/model/json/date_time.h"
#include "base/model/persist/login_account.h"
#include "devops/machine/recording/recordings.h"

namespace base::model {
class MysqlPool;
}

namespace devops::models {
struct Machine;
}

namespace devops::controllers {

// The record of one running terminal session.
struct AuditedSession {
    std::uint64_t Id = 0;  // of its t_terminal_session row
    std::shared_ptr<machine::recording::SessionRecording> Recording;  // never null
};

// Keeps the trace of every terminal session: its row in t_terminal_session (written at the
// open, completed at the close) and, when server.recordings names a directory, its asciicast
// recording there. Without the table it is off (said once at start, by New).
class TerminalAudit {
  public:
    // Checks the table on the application database; a WARN line when it cannot be read.
    // appDb outlives the audit.
    static std::shared_ptr<TerminalAudit> New(base::model::MysqlPool& appDb,
                                              const base::config::Server& server);
    TerminalAudit(base::model::MysqlPool& appDb, machine::recording::RecordingSettings settings,
                  bool tableAvailable, std::string instance = {});

    // The recordings directory (made absolute at start); empty when nothing is recorded.
    const std::string& Directory() const { return recordings_.Settings().directory; }

    // Starts the record of a session that just opened; none when off or when its row or file
    // cannot be written (logged; the session goes on unrecorded).
    std::optional<AuditedSession> Begin(const base::model::LoginAccount& account,
                                        const models::Machine& machine,
                                        const std::string& clientAddress, int cols, int rows);
    // Completes the record of a session that ended, with the bytes that went browser to shell
    // (in) and shell to browser (out).
    // A completion that fails (the database away) is kept and tried again by RetryFailed.
    void End(const AuditedSession& session, std::uint64_t bytesIn, std::uint64_t bytesOut);

    // Tries the failed completions again; blocks for the database.
    void RetryFailed();

    // Ends the rows this instance left open when it last ran (killed, or its host lost): each
    // at its last sign of life, the last write of its recording (else its start).
    void CloseLeftSessions();

  private:
    struct Completion {
        std::uint64_t Id;
        base::model::DateTime End;
        std::uint64_t BytesIn, BytesOut;
    };

    base::model::MysqlPool& appDb_;
    machine::recording::Recordings recordings_;
    const bool tableAvailable_;
    const std::string instance_;
    std::mutex failedMu_;
    std::vector<Completion> failed_;
};

}  // namespace devops::controllers
