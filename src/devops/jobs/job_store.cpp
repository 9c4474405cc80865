#include "devops/jobs/job_store.h"

#include <fmt/format.h>

#include <map>

#include "base/model/mysql/mysql_conn.h"
#include "base/model/mysql/mysql_pool.h"
#include "base/model/persist/persist.h"

namespace devops::jobs::store {
namespace {

using base::model::ResultRow;
using base::model::SqlValue;

// "2027-01-02T05:00:00.123Z" as a DATETIME(3) text.
std::string sqlTime(std::string_view rfc3339) {
    std::string t(rfc3339);
    if (!t.empty() && t.back() == 'Z') {
        t.pop_back();
    }
    if (auto pos = t.find('T'); pos != std::string::npos) {
        t[pos] = ' ';
    }
    return t;
}

SqlValue optionalTime(std::string_view rfc3339) {
    return rfc3339.empty() ? SqlValue(nullptr) : SqlValue(sqlTime(rfc3339));
}

SqlValue optionalText(std::string_view text) {
    return text.empty() ? SqlValue(nullptr) : SqlValue(std::string(text));
}

std::optional<std::string> cellText(const ResultRow& row, std::size_t i) {
    if (row.Cell(i).isNull) {
        return std::nullopt;
    }
    return std::string(row.Cell(i).Text());
}

std::int64_t cellInt(const ResultRow& row, std::size_t i) {
    return std::stoll(std::string(row.Cell(i).Text()));
}

// A DATETIME(3) column read as RFC 3339 UTC.
std::string timeColumn(std::string_view column) {
    return fmt::format("DATE_FORMAT({}, '%Y-%m-%dT%H:%i:%sZ')", column);
}

const std::string kJobColumns = fmt::format("id, account_id, command, script, state, {}, {}",
                                            timeColumn("created_at"), timeColumn("ended_at"));

JobRecord jobOf(const ResultRow& row) {
    JobRecord job;
    job.Id = static_cast<std::uint64_t>(cellInt(row, 0));
    job.AccountId = static_cast<std::uint64_t>(cellInt(row, 1));
    job.Command = cellText(row, 2);
    job.Script = cellText(row, 3);
    job.State = std::string(row.Cell(4).Text());
    job.CreatedAt = std::string(row.Cell(5).Text());
    job.EndedAt = cellText(row, 6);
    return job;
}

// Fills the counts of the jobs by id.
base::biz::Expected<> addCounts(base::model::MysqlPool& db, std::vector<JobRecord>& jobs) {
    if (jobs.empty()) {
        return {};
    }
    std::map<std::uint64_t, JobCounts*> byId;
    std::string marks;
    std::vector<SqlValue> args;
    for (auto& job : jobs) {
        byId[job.Id] = &job.Counts;
        marks += marks.empty() ? "?" : ", ?";
        args.emplace_back(job.Id);
    }
    return db.Query(fmt::format("SELECT job_id, state, COUNT(*) FROM t_job_result WHERE job_id IN "
                                "({}) GROUP BY job_id, state",
                                marks),
                    args, [&](const ResultRow& row) {
                        auto it = byId.find(static_cast<std::uint64_t>(cellInt(row, 0)));
                        if (it == byId.end()) {
                            return;
                        }
                        if (std::int64_t* n = it->second->Of(row.Cell(1).Text())) {
                            *n = cellInt(row, 2);
                        }
                    });
}

}  // namespace

base::biz::Expected<> CheckJobTables(base::model::MysqlPool& db) {
    auto err = db.Query(
        "SELECT id, account_id, command, script, interpreter, concurrency, timeout_s, "
        "output_limit, state, instance, machine_count, created_at, ended_at, cancel_requested "
        "FROM t_job LIMIT 0",
        [](const ResultRow&) {});
    if (err.has_error()) {
        return err;
    }
    return db.Query(
        "SELECT job_id, machine_id, machine_name, state, exit_status, stdout, stderr, "
        "stdout_truncated, stderr_truncated, started_at, ended_at, cause FROM t_job_result "
        "LIMIT 0",
        [](const ResultRow&) {});
}

namespace {

std::string placeholders(std::size_t n) {
    std::string marks;
    for (std::size_t i = 0; i < n; ++i) {
        marks += i == 0 ? "?" : ", ?";
    }
    return marks;
}

std::vector<SqlValue> idArgs(const std::vector<std::uint64_t>& ids) {
    std::vector<SqlValue> args;
    args.reserve(ids.size());
    for (auto id : ids) {
        args.emplace_back(id);
    }
    return args;
}

}  // namespace

base::biz::Expected<> GroupMachines(base::model::MysqlPool& db,
                                    const std::vector<std::uint64_t>& groups,
                                    std::vector<std::uint64_t>& knownGroups,
                                    std::vector<std::uint64_t>& machines) {
    if (groups.empty()) {
        return {};
    }
    const auto args = idArgs(groups);
    auto err = db.Query(
        fmt::format("SELECT id FROM t_asset_group WHERE id IN ({})", placeholders(groups.size())),
        args, [&](const ResultRow& row) {
            knownGroups.push_back(static_cast<std::uint64_t>(cellInt(row, 0)));
        });
    if (err.has_error()) {
        return err;
    }
    return db.Query(fmt::format("SELECT DISTINCT asset_id FROM t_asset_group_member WHERE kind = "
                                "'machine' AND group_id IN ({}) ORDER BY asset_id",
                                placeholders(groups.size())),
                    args, [&](const ResultRow& row) {
                        machines.push_back(static_cast<std::uint64_t>(cellInt(row, 0)));
                    });
}

base::biz::Expected<std::map<std::uint64_t, std::string>> MachineNames(
    base::model::MysqlPool& db, const std::vector<std::uint64_t>& ids) {
    std::map<std::uint64_t, std::string> names;
    if (ids.empty()) {
        return names;
    }
    auto err = db.Query(
        fmt::format("SELECT id, name FROM t_machine WHERE id IN ({})", placeholders(ids.size())),
        idArgs(ids), [&](const ResultRow& row) {
            names[static_cast<std::uint64_t>(cellInt(row, 0))] = std::string(row.Cell(1).Text());
        });
    if (err.has_error()) {
        return err.error();
    }
    return names;
}

base::biz::Expected<std::uint64_t> InsertJob(base::model::MysqlPool& db, std::uint64_t accountId,
                                             const JobRequest& request,
                                             const std::vector<JobMachine>& machines,
                                             std::string_view instance, std::string_view now) {
    std::uint64_t jobId = 0;
    auto err = db.Transact([&](base::model::MysqlConn& conn) -> base::biz::Expected<> {
        base::model::ExecResult inserted;
        auto e = conn.Exec(
            "INSERT INTO t_job (account_id, command, script, interpreter, concurrency, timeout_s, "
            "output_limit, state, instance, machine_count, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, 'running', ?, ?, ?)",
            {SqlValue(accountId), optionalText(request.Command), optionalText(request.Script),
             optionalText(request.IsScript() ? request.Interpreter : std::string()),
             SqlValue(static_cast<std::int64_t>(request.Concurrency)),
             SqlValue(static_cast<std::int64_t>(request.Timeout.count())),
             SqlValue(static_cast<std::uint64_t>(request.OutputLimit)),
             SqlValue(std::string(instance)), SqlValue(static_cast<std::uint64_t>(machines.size())),
             SqlValue(sqlTime(now))},
            &inserted);
        if (e.has_error()) {
            return e.error();
        }
        jobId = inserted.lastInsertId;
        // In batches, so that a thousand machines are a few statements.
        constexpr std::size_t kBatch = 200;
        for (std::size_t from = 0; from < machines.size(); from += kBatch) {
            std::string sql =
                "INSERT INTO t_job_result (job_id, machine_id, machine_name, state, stdout, "
                "stderr) VALUES ";
            std::vector<SqlValue> args;
            for (std::size_t i = from; i < std::min(machines.size(), from + kBatch); ++i) {
                sql += i == from ? "(?, ?, ?, 'queued', '', '')" : ", (?, ?, ?, 'queued', '', '')";
                args.emplace_back(jobId);
                args.emplace_back(machines[i].first);
                args.emplace_back(machines[i].second);
            }
            if (auto batch = conn.Exec(sql, args); batch.has_error()) {
                return batch.error();
            }
        }
        return {};
    });
    if (err.has_error()) {
        return err.error();
    }
    return jobId;
}

base::biz::Expected<> MarkRunning(base::model::MysqlPool& db, std::uint64_t jobId,
                                  std::uint64_t machineId, std::string_view startedAt) {
    return db.Exec(
        "UPDATE t_job_result SET state = 'running', started_at = ? WHERE job_id = ? AND "
        "machine_id = ?",
        {SqlValue(sqlTime(startedAt)), SqlValue(jobId), SqlValue(machineId)});
}

base::biz::Expected<> SaveResult(base::model::MysqlPool& db, std::uint64_t jobId,
                                 const MachineResult& r) {
    return db.Exec(
        "UPDATE t_job_result SET state = ?, exit_status = ?, stdout = ?, stderr = ?, "
        "stdout_truncated = ?, stderr_truncated = ?, started_at = ?, ended_at = ?, cause = ? "
        "WHERE job_id = ? AND machine_id = ?",
        {SqlValue(std::string(StateName(r.State))),
         r.ExitStatus ? SqlValue(static_cast<std::int64_t>(*r.ExitStatus)) : SqlValue(nullptr),
         SqlValue(r.Stdout), SqlValue(r.Stderr),
         SqlValue(static_cast<std::int64_t>(r.StdoutTruncated)),
         SqlValue(static_cast<std::int64_t>(r.StderrTruncated)), optionalTime(r.StartedAt),
         optionalTime(r.EndedAt), optionalText(r.Cause), SqlValue(jobId), SqlValue(r.MachineId)});
}

base::biz::Expected<> FinishJob(base::model::MysqlPool& db, std::uint64_t jobId,
                                std::string_view state, std::string_view endedAt,
                                std::string_view cause) {
    const std::string resultState = state == "failed" ? "failed" : "cancelled";
    return db.Transact([&](base::model::MysqlConn& conn) -> base::biz::Expected<> {
        auto e = conn.Exec(
            "UPDATE t_job_result SET state = ?, ended_at = ?, cause = ? WHERE job_id = ? AND "
            "state IN ('queued', 'running')",
            {SqlValue(resultState), SqlValue(sqlTime(endedAt)), optionalText(cause),
             SqlValue(jobId)});
        if (e.has_error()) {
            return e;
        }
        return conn.Exec(
            "UPDATE t_job SET state = ?, ended_at = ? WHERE id = ?",
            {SqlValue(std::string(state)), SqlValue(sqlTime(endedAt)), SqlValue(jobId)});
    });
}

base::biz::Expected<bool> RequestCancel(base::model::MysqlPool& db, std::uint64_t jobId) {
    base::model::ExecResult result;
    auto err = db.Exec("UPDATE t_job SET cancel_requested = 1 WHERE id = ? AND state = 'running'",
                       {SqlValue(jobId)}, &result);
    if (err.has_error()) {
        return err.error();
    }
    return result.affectedRows > 0;
}

base::biz::Expected<bool> CancelRequested(base::model::MysqlPool& db, std::uint64_t jobId) {
    bool requested = false;
    auto err = db.Query("SELECT cancel_requested FROM t_job WHERE id = ?", {SqlValue(jobId)},
                        [&](const ResultRow& row) { requested = row.Cell(0).Text() == "1"; });
    if (err.has_error()) {
        return err.error();
    }
    return requested;
}

base::biz::Expected<std::uint64_t> FailJobsOf(base::model::MysqlPool& db, std::string_view instance,
                                              std::string_view now) {
    std::vector<std::uint64_t> ids;
    auto err = db.Query("SELECT id FROM t_job WHERE state = 'running' AND instance = ?",
                        {SqlValue(std::string(instance))}, [&](const ResultRow& row) {
                            ids.push_back(static_cast<std::uint64_t>(cellInt(row, 0)));
                        });
    if (err.has_error()) {
        return err.error();
    }
    for (std::uint64_t id : ids) {
        if (auto e = FinishJob(db, id, "failed", now, "server stopped"); e.has_error()) {
            return e.error();
        }
    }
    return static_cast<std::uint64_t>(ids.size());
}

base::biz::Expected<std::uint64_t> PruneJobs(base::model::MysqlPool& db, int days) {
    std::uint64_t removed = 0;
    auto err = db.Transact([&](base::model::MysqlConn& conn) -> base::biz::Expected<> {
        const std::string old = "created_at < UTC_TIMESTAMP() - INTERVAL ? DAY";
        auto e =
            conn.Exec("DELETE r FROM t_job_result r JOIN t_job j ON j.id = r.job_id WHERE j." + old,
                      {SqlValue(static_cast<std::int64_t>(days))});
        if (e.has_error()) {
            return e;
        }
        base::model::ExecResult result;
        e = conn.Exec("DELETE FROM t_job WHERE " + old, {SqlValue(static_cast<std::int64_t>(days))},
                      &result);
        removed = result.affectedRows;
        return e;
    });
    if (err.has_error()) {
        return err.error();
    }
    return removed;
}

base::biz::Expected<std::optional<JobRecord>> FindJob(base::model::MysqlPool& db,
                                                      std::uint64_t jobId) {
    std::vector<JobRecord> found;
    auto err =
        db.Query(fmt::format("SELECT {} FROM t_job WHERE id = ?", kJobColumns), {SqlValue(jobId)},
                 [&](const ResultRow& row) { found.push_back(jobOf(row)); });
    if (err.has_error()) {
        return err.error();
    }
    if (auto e = addCounts(db, found); e.has_error()) {
        return e.error();
    }
    if (found.empty()) {
        return std::optional<JobRecord>();
    }
    return std::optional<JobRecord>(std::move(found.front()));
}

base::biz::Expected<base::model::PageResult> ResultPage(base::model::MysqlPool& db,
                                                        std::uint64_t jobId, std::string_view state,
                                                        const base::model::PageParam& page) {
    std::string where = "job_id = ?";
    std::vector<SqlValue> args{SqlValue(jobId)};
    if (!state.empty()) {
        where += " AND state = ?";
        args.emplace_back(std::string(state));
    }
    auto total =
        base::model::detail::QueryCount(db, "SELECT COUNT(*) FROM t_job_result WHERE " + where,
                                        args, base::model::ExtraArgs::Refuse);
    if (total.has_error()) {
        return total.error();
    }
    std::vector<JobResultRecord> list;
    auto err =
        db.Query(fmt::format("SELECT machine_id, machine_name, state, exit_status, stdout, stderr, "
                             "stdout_truncated, stderr_truncated, {}, {}, cause FROM t_job_result "
                             "WHERE {} ORDER BY machine_id{}",
                             timeColumn("started_at"), timeColumn("ended_at"), where,
                             base::model::detail::LimitClause(page)),
                 args, [&](const ResultRow& row) {
                     JobResultRecord r;
                     r.MachineId = static_cast<std::uint64_t>(cellInt(row, 0));
                     r.MachineName = std::string(row.Cell(1).Text());
                     r.State = std::string(row.Cell(2).Text());
                     if (!row.Cell(3).isNull) {
                         r.ExitStatus = cellInt(row, 3);
                     }
                     r.Stdout = std::string(row.Cell(4).Text());
                     r.Stderr = std::string(row.Cell(5).Text());
                     r.StdoutTruncated = cellInt(row, 6) != 0;
                     r.StderrTruncated = cellInt(row, 7) != 0;
                     r.StartedAt = cellText(row, 8);
                     r.EndedAt = cellText(row, 9);
                     r.Cause = cellText(row, 10);
                     list.push_back(std::move(r));
                 });
    if (err.has_error()) {
        return err.error();
    }
    base::model::PageResult result;
    result.Total = *total;
    result.List = std::move(list);
    return result;
}

base::biz::Expected<base::model::PageResult> JobPage(base::model::MysqlPool& db,
                                                     std::optional<std::uint64_t> accountId,
                                                     const base::model::PageParam& page) {
    std::string where = accountId ? "WHERE account_id = ?" : "";
    std::vector<SqlValue> args;
    if (accountId) {
        args.emplace_back(*accountId);
    }
    auto total = base::model::detail::QueryCount(db, "SELECT COUNT(*) FROM t_job " + where, args,
                                                 base::model::ExtraArgs::Refuse);
    if (total.has_error()) {
        return total.error();
    }
    std::vector<JobRecord> list;
    auto err = db.Query(fmt::format("SELECT {} FROM t_job {} ORDER BY id DESC{}", kJobColumns,
                                    where, base::model::detail::LimitClause(page)),
                        args, [&](const ResultRow& row) { list.push_back(jobOf(row)); });
    if (err.has_error()) {
        return err.error();
    }
    if (auto e = addCounts(db, list); e.has_error()) {
        return e.error();
    }
    base::model::PageResult result;
    result.Total = *total;
    result.List = std::move(list);
    return result;
}

}  // namespace devops::jobs::store
