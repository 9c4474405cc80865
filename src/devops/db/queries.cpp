/*
 * Runs SQL on a registered database through its pool and answers rows, a count or an error. A
 * query goes through trimming and two text checks to a leased connection, where rows are collected
 * one by one under row and byte limits while a watch may kill the statement of a client that left.
 * A limit hit, a kill and a broken connection are then settled in that order into one result. The
 * metadata look-ups take the same path and turn a failure into nullopt, while Exec goes straight
 * to the pool.
 */
#include "devops/db/queries.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "base/model/mysql/mysql_errors.h"
#include "devops/db/client_gone_watch.h"
#include "devops/db/db_instance.h"
#include "devops/db/sql_scan.h"

namespace devops::db {
namespace {

// Thrown from the row handler when the answer grows beyond a limit.
struct AnswerLimit {
    std::string message;
};

// "64 MiB", "1 KiB" or "1000 bytes".
std::string byteText(std::uint64_t n) {
    // The larger unit is tested first because a multiple of 1 MiB is also one of 1 KiB. 1572864 is
    // no whole number of MiB, so it becomes "1536 KiB".
    if (n % (1 << 20) == 0) {
        return fmt::format("{} MiB", n >> 20);
    }
    if (n % (1 << 10) == 0) {
        return fmt::format("{} KiB", n >> 10);
    }
    return fmt::format("{} bytes", n);
}

// The rows of a metadata query; nullopt when the type is not "mysql" or the query failed.
std::optional<QueryRows> metadataRows(const DbInstance& instance, std::string_view sql,
                                      const std::vector<base::model::SqlValue>& args) {
    if (instance.Type != "mysql") {
        return std::nullopt;
    }
    // With default options the rows come back as maps and no client is watched. The row and byte
    // limits still apply, so a schema too large for them ends as nullopt.
    auto rows = instance.SelectData(sql, args);
    if (rows.has_error()) {
        return std::nullopt;
    }
    return std::move(*rows);
}

}  // namespace

std::string_view TrimBlanks(std::string_view sql) {
    const auto begin = sql.find_first_not_of(' ');
    if (begin == std::string_view::npos) {
        return {};
    }
    // The last search cannot fail, since a non-space was found above. For "  SELECT 1 " begin is 2
    // and the last non-space is at 9, which gives 8 characters.
    return sql.substr(begin, sql.find_last_not_of(' ') - begin + 1);
}

// Just these two spellings match: "Select 1" fails, and so does a text that starts with a tab or
// newline, which TrimBlanks leaves in place.
bool IsSelectText(std::string_view sql) {
    return sql.starts_with("SELECT") || sql.starts_with("select");
}

std::string DbInstance::statementText(const base::model::MysqlConn& conn,
                                      std::string_view sql) const {
    const auto limit = limits_.StatementTimeout;
    // A limit of zero or less means that no time limit is sent. The count is divided by 1000
    // below, so 1500 is sent as 1.5.
    if (limit.count() <= 0 || !conn.IsMariaDb()) {
        return std::string(sql);
    }
    // The prefix keeps the text on its first line, so the server's positions stay right.
    return fmt::format("SET STATEMENT max_statement_time={} FOR {}",
                       static_cast<double>(limit.count()) / 1000.0, sql);
}

void DbInstance::warn(std::string_view what) const { WarnAboutDb(Id, name_, address(), what); }

base::biz::Expected<QueryRows> DbInstance::SelectData(
    std::string_view sql, const std::vector<base::model::SqlValue>& args,
    const SelectOptions& options) const {
    sql = TrimBlanks(sql);
    if (!IsSelectText(sql)) {
        return base::biz::Error(std::string(kNotSelectError));
    }
    // Both text checks come before the lease, so a refused query takes no connection from the
    // pool.
    if (const WritingConstruct found = FindWritingConstruct(sql); found != WritingConstruct::None) {
        return base::biz::Error(std::string(RefusalText(found)));
    }
    base::model::MysqlPool::Lease lease(*db);
    if (auto err = lease.Acquire(); err.has_error()) {
        const base::biz::Error failure = namingMachine(err.error());
        warn(fmt::format("query not run: {}", failure.Message()));
        return failure;
    }
    base::model::MysqlConn& conn = lease.Conn();
    const std::string text = statementText(conn, sql);

    // A negative limit becomes 0, and the row handler takes 0 as no limit.
    const auto maxRows = static_cast<std::uint64_t>(std::max<std::int64_t>(limits_.MaxRows, 0));
    const auto maxBytes =
        static_cast<std::uint64_t>(std::max<std::int64_t>(limits_.MaxAnswerBytes, 0));
    std::atomic<bool> killed{false};
    bool labelled = false;
    QueryRows rows({}, options.shape);
    base::biz::Expected<> done;
    bool cutShort = false;  // by the row or byte limit
    try {
        // Declared inside the try block so that it is destroyed before killed is read below, also
        // when a limit is thrown, and while the lease still holds the connection.
        std::optional<ClientGoneWatch> watch;
        if (options.clientGone) {
            watch.emplace(options.clientGone, [&, threadId = conn.ThreadId()] {
                // Set before the kill is sent, so the session is given up even when KillQuery
                // reports a failure.
                killed = true;
                if (auto err = db->KillQuery(threadId); err.has_error()) {
                    warn(fmt::format("cannot stop the query of a client that left: {}",
                                     err.error().Message()));
                }
            });
        }
        done = conn.Query(text, args, [&](const base::model::ResultRow& row) {
            // The labels come with the first row, so a result without rows has no keys.
            if (!labelled) {
                rows = QueryRows(row.Labels(), options.shape);
                labelled = true;
            }
            // Tested before the row is added: with a limit of 1000, exactly 1000 rows pass and the
            // next one throws.
            if (maxRows > 0 && rows.RowCount() >= maxRows) {
                throw AnswerLimit{fmt::format("the result exceeds the limit of {} rows", maxRows)};
            }
            rows.AppendRow(row);
            // Tested after the row is added, because its JSON size is known only then; the total
            // includes brackets and commas.
            if (maxBytes > 0 && rows.JsonBytes() > maxBytes) {
                throw AnswerLimit{
                    fmt::format("the result exceeds the limit of {} of JSON", byteText(maxBytes))};
            }
        });
    } catch (const AnswerLimit& limit) {
        cutShort = true;
        done = base::biz::Error(limit.message, base::biz::ErrorCode::Exhausted);
    }
    // This overrides whatever the query gave, even a complete result or a limit error.
    if (killed) {
        // The kill may also hit what the session runs next: never reuse it.
        conn.MarkBroken();
        done = base::biz::Error("the client left; the query was stopped");
    }
    if (!killed && conn.Broken() && done.has_error()) {
        done = namingMachine(done.error());
    }
    if (done.has_error()) {
        // A result cut short is not an answer.
        if (killed || conn.Broken() || cutShort || base::model::IsStatementTimeout(done.error())) {
            // Other errors, such as a syntax error in the query, go back to the caller without a
            // log line.
            warn(fmt::format("query failed: {}", done.error().Message()));
        }
        return done.error();
    }
    return rows;
}

base::biz::Expected<std::int64_t> DbInstance::Exec(std::string_view sql) const {
    base::model::ExecResult result;
    if (auto err = db->Exec(sql, {}, &result); err.has_error()) {
        return err.error();
    }
    return static_cast<std::int64_t>(result.affectedRows);
}

std::optional<QueryRows> DbInstance::GetTableMetadatas() const {
    return metadataRows(*this, kTableMetadataSql, {});
}

std::optional<QueryRows> DbInstance::GetSchemaColumns() const {
    return metadataRows(*this, kSchemaColumnsSql, {});
}

std::optional<QueryRows> DbInstance::GetColumnMetadatas(std::string_view tableName) const {
    return metadataRows(*this, kColumnMetadataSql, {std::string(tableName)});
}

}  // namespace devops::db
