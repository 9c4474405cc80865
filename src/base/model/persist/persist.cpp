/*
 * Builds the SQL fragments and runs the statements for the record templates of the header, which
 * assemble the full text and decode the rows. Fragments are spliced into the SQL as text, while
 * values travel separately in args. Database and decoding errors are returned as biz::Error
 * values; the page templates hand them to the Raise functions, which throw.
 */
#include "base/model/persist/persist.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "base/biz/failure.h"
#include "base/model/mysql/mysql_pool.h"

namespace base::model::detail {

DecodeContext DbDecodeContext(MysqlPool& db) { return DecodeContext{db.Zone(), db.ParseTime()}; }

biz::Error BadCell(std::string_view text, std::string_view want) {
    constexpr std::size_t kShown = 64;
    return biz::Error(fmt::format("cannot read \"{}{}\" as {}", text.substr(0, kShown),
                                  text.size() > kShown ? "..." : "", want));
}

// Text that does not parse, or that parses to no date, comes back unchanged rather than as an
// error.
std::string DateTimeText(std::string_view text, const DecodeContext& ctx) {
    std::optional<DateTime> parsed;
    if (!ParseSqlDateTime(text, ctx.zone, parsed) || !parsed) {
        return std::string(text);
    }
    return parsed->Rfc3339();
}

std::string Quote(std::string_view identifier) {
    std::string out = "`";
    for (char c : identifier) {
        // Doubling keeps a back-quote inside the identifier instead of ending it: a`b becomes
        // `a``b`.
        if (c == '`') {
            out += '`';
        }
        out += c;
    }
    out += '`';
    return out;
}

std::string SelectList(const TableColumns& columns, const std::vector<std::string>& cols) {
    if (cols.empty()) {
        return "*";
    }
    std::string out;
    for (const auto& name : cols) {
        if (!out.empty()) {
            out += ',';
        }
        // Field and column names both match, so CreateTime and create_time each select
        // `create_time`.
        const int index = columns.IndexOf(name);
        out += index >= 0 ? Quote(columns.columns[static_cast<std::size_t>(index)]) : name;
    }
    return out;
}

std::int64_t PageOffset(const PageParam& param) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t pages = 0;
    std::int64_t offset = 0;
    if (__builtin_sub_overflow(param.PageNum, 1, &pages)) {
        pages = kMin;
    }
    if (__builtin_mul_overflow(pages, param.PageSize, &offset)) {
        // An overflowing product has no zero factor, so equal signs mean it was too large and
        // different signs too small.
        offset = (pages < 0) == (param.PageSize < 0) ? kMax : kMin;
    }
    return offset;
}

// Page 3 of size 10 gives " LIMIT 10 OFFSET 20"; size 0 gives "", which reads every row.
std::string PageClause(const PageParam& param) {
    const std::int64_t offset = PageOffset(param);
    std::string out;
    if (param.PageSize > 0) {
        out += " LIMIT " + std::to_string(param.PageSize);
    }
    if (offset >= 1) {
        // MySQL has no OFFSET without LIMIT: the largest row count stands for "all".
        if (param.PageSize <= 0) {
            out += " LIMIT 18446744073709551615";
        }
        out += " OFFSET " + std::to_string(offset);
    }
    return out;
}

std::string LimitClause(const PageParam& param) {
    const std::int64_t offset = std::max<std::int64_t>(PageOffset(param), 0);
    // Size 0 stays 0 here and so reads no rows, unlike in PageClause.
    const std::string count =
        param.PageSize < 0 ? "18446744073709551615" : std::to_string(param.PageSize);
    return " LIMIT " + std::to_string(offset) + ", " + count;
}

biz::Expected<> QueryRows(MysqlPool& db, std::string_view sql, const std::vector<SqlValue>& args,
                          ExtraArgs extra, const RowHandler& onRow) {
    return db.Query(sql, args, onRow, extra);
}

biz::Expected<std::int64_t> QueryCount(MysqlPool& db, std::string_view sql,
                                       const std::vector<SqlValue>& args, ExtraArgs extra) {
    std::optional<std::int64_t> first;
    biz::Expected<> readErr;
    auto err = db.Query(
        sql, args,
        [&](const ResultRow& row) {
            if (first || readErr.has_error() || row.Size() == 0) {
                return;
            }
            std::int64_t n = 0;
            readErr = DecodeCell(row.Cell(0), row.Kind(0), DecodeContext{}, n);
            // Set even when decoding failed, so readErr must be checked before first is used; a
            // result without rows counts as 0.
            first = n;
        },
        extra);
    if (err.has_error()) {
        return err.error();
    }
    if (readErr.has_error()) {
        return readErr.error();
    }
    return first.value_or(0);
}

biz::Expected<> ExecInTransaction(MysqlPool& db, std::string_view sql,
                                  const std::vector<SqlValue>& args, ExecResult& result) {
    // The statement has to run on conn, which holds the transaction, for the rollback to cover it.
    return db.Transact([&](MysqlConn& conn) { return conn.Exec(sql, args, &result); });
}

void RaiseBadPageSql(std::string_view sql) {
    throw biz::Failure(fmt::format(
        "GetPageBySql: the text needs \"SELECT \" followed by \" FROM\" around its select list: {}",
        sql.substr(0, 200)));
}

// Must not return: the page templates dereference the count right after this call.
void RaisePageFailure(const biz::Error& err) { throw biz::Failure(err.Message()); }

}  // namespace base::model::detail
