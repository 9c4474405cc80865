/*
 * Reads and writes the rows of t_terminal_session through the pool handed in. A row is inserted
 * with end_time NULL, and that NULL marks it as open: the normal close fills it by id, while rows
 * left behind are looked up by instance and closed with a statement that touches open rows only. A
 * database error goes back to the caller in the Expected result.
 */
#include "devops/models/terminal_session.h"

#include <vector>

#include "base/model/mysql/mysql_pool.h"

namespace devops::models {
namespace {

using base::model::SqlValue;

// InsertTerminalSession fills the eight placeholders by position, so a change to the columns here
// must be made in its value list too.
constexpr std::string_view kInsert =
    "INSERT INTO t_terminal_session (account_id, username, machine_id, machine_name, "
    "client_address, start_time, end_time, bytes_in, bytes_out, file, instance) "
    "VALUES (?, ?, ?, ?, ?, ?, NULL, 0, 0, ?, ?)";
// Matches on id alone, so it also replaces an end time that CloseLeftTerminalSession has already
// written.
constexpr std::string_view kComplete =
    "UPDATE t_terminal_session SET end_time = ?, bytes_in = ?, bytes_out = ? WHERE id = ?";

}  // namespace

base::biz::Expected<> CheckTerminalSessionTable(base::model::MysqlPool& db) {
    // LIMIT 0 fetches no row, yet the server must still resolve the table and each named column,
    // so a missing column fails here as a missing table does.
    return db.Query(
        "SELECT id, account_id, username, machine_id, machine_name, client_address, start_time, "
        "end_time, bytes_in, bytes_out, file, instance FROM t_terminal_session LIMIT 0",
        [](const base::model::ResultRow&) {});
}

base::biz::Expected<std::uint64_t> InsertTerminalSession(base::model::MysqlPool& db,
                                                         const TerminalSessionStart& s) {
    base::model::ExecResult result;
    // An empty File is stored as NULL rather than as an empty string.
    auto err =
        db.Exec(kInsert,
                {SqlValue(s.AccountId), SqlValue(s.Username), SqlValue(s.MachineId),
                 SqlValue(s.MachineName), SqlValue(s.ClientAddress), SqlValue(s.StartTime),
                 s.File.empty() ? SqlValue(nullptr) : SqlValue(s.File), SqlValue(s.Instance)},
                &result);
    if (err.has_error()) {
        return err.error();
    }
    return result.lastInsertId;
}

base::biz::Expected<> CompleteTerminalSession(base::model::MysqlPool& db, std::uint64_t id,
                                              const base::model::DateTime& end,
                                              std::uint64_t bytesIn, std::uint64_t bytesOut) {
    return db.Exec(kComplete, {SqlValue(end), SqlValue(bytesIn), SqlValue(bytesOut), SqlValue(id)});
}

base::biz::Expected<std::vector<OpenTerminalSession>> OpenTerminalSessionsOf(
    base::model::MysqlPool& db, const std::string& instance) {
    std::vector<OpenTerminalSession> out;
    auto err =
        db.Query("SELECT id, file FROM t_terminal_session WHERE instance = ? AND end_time IS NULL",
                 {SqlValue(instance)}, [&](const base::model::ResultRow& row) {
                     out.push_back({std::stoull(std::string(row.Cell(0).Text())),
                                    std::string(row.Cell(1).Text())});
                 });
    if (err.has_error()) {
        return err.error();
    }
    return out;
}

base::biz::Expected<> CloseLeftTerminalSession(base::model::MysqlPool& db, std::uint64_t id,
                                               const std::optional<base::model::DateTime>& end) {
    // GREATEST yields NULL when the end is NULL, and COALESCE then falls back to start_time. For a
    // start of 10:00, an end of 10:07 is kept, while 09:58 or no end gives 10:00. If the row was
    // ended meanwhile, the update matches nothing and still counts as success; the byte counts are
    // left as they are.
    return db.Exec(
        "UPDATE t_terminal_session SET end_time = COALESCE(GREATEST(start_time, ?), start_time) "
        "WHERE id = ? AND end_time IS NULL",
        {end ? SqlValue(*end) : SqlValue(nullptr), SqlValue(id)});
}

base::biz::Expected<TerminalSessionRecording> FindTerminalSessionRecording(
    base::model::MysqlPool& db, std::uint64_t id) {
    // Stays unset when no row matches, which tells an unknown id from a session whose file is
    // empty.
    std::optional<TerminalSessionRecording> found;
    auto err = db.Query("SELECT file, instance FROM t_terminal_session WHERE id = ?",
                        {SqlValue(id)}, [&](const base::model::ResultRow& row) {
                            found = TerminalSessionRecording{std::string(row.Cell(0).Text()),
                                                             std::string(row.Cell(1).Text())};
                        });
    if (err.has_error()) {
        return err.error();
    }
    if (!found) {
        return base::biz::NotFoundError();
    }
    return *found;
}

}  // namespace devops::models
