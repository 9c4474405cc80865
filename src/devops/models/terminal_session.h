#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/biz/error.h"
#include "base/model/json/date_time.h"

namespace base::model {
class MysqlPool;
}

// The facts of each terminal session, in t_terminal_session: written when it opens and
// completed when it closes.
namespace devops::models {

struct TerminalSessionStart {
    std::uint64_t AccountId = 0;
    std::string Username;
    std::uint64_t MachineId = 0;
    std::string MachineName;
    std::string ClientAddress;
    base::model::DateTime StartTime;
    std::string File;      // below the recordings directory; empty: not recorded
    std::string Instance;  // server.instance-name of the instance that serves it
};

// A session row an instance left open (its end_time NULL).
struct OpenTerminalSession {
    std::uint64_t Id = 0;
    std::string File;
};

// Whether the table can be read (a schema without it turns the session records off).
base::biz::Expected<> CheckTerminalSessionTable(base::model::MysqlPool& db);

// Inserts the row of a session that opened; its id.
base::biz::Expected<std::uint64_t> InsertTerminalSession(base::model::MysqlPool& db,
                                                         const TerminalSessionStart& start);

// Sets end_time, bytes_in and bytes_out of a session that closed.
base::biz::Expected<> CompleteTerminalSession(base::model::MysqlPool& db, std::uint64_t id,
                                              const base::model::DateTime& end,
                                              std::uint64_t bytesIn, std::uint64_t bytesOut);

// The rows instance left open, e.g. when it was killed.
base::biz::Expected<std::vector<OpenTerminalSession>> OpenTerminalSessionsOf(
    base::model::MysqlPool& db, const std::string& instance);

// Ends a row left open at end (its start when end is none or earlier), unless it was ended
// meanwhile.
base::biz::Expected<> CloseLeftTerminalSession(base::model::MysqlPool& db, std::uint64_t id,
                                               const std::optional<base::model::DateTime>& end);

struct TerminalSessionRecording {
    std::string File;      // empty: not recorded
    std::string Instance;  // the instance that served it; empty when the row names none
};

// The recording of a session and the instance that wrote it; NotFoundError when the session
// does not exist.
base::biz::Expected<TerminalSessionRecording> FindTerminalSessionRecording(
    base::model::MysqlPool& db, std::uint64_t id);

}  // namespace devops::models
