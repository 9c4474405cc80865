#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/biz/error.h"
#include "base/model/json/is_blank.h"
#include "base/model/mysql/mysql_conn.h"
#include "base/model/mysql/result_row.h"
#include "base/model/mysql/sql_value.h"
#include "base/model/persist/field_codec.h"
#include "base/model/persist/model.h"
#include "base/model/persist/table.h"
#include "base/model/result/page.h"

// Generic reads and writes of records over the pool each operation is given (the application
// database). A record is any OPS_RECORD type; persisted records embed Model. Its table is
// TableName<T>() and its columns are ColumnsOf<T>(). Identifiers are back-quoted, conditions name
// table.column, and every value is a bound parameter. A field is zero when it holds 0, an empty
// text or an absent optional; "the non-zero fields" are visited in column order. Rows are read into
// fields by column label; labels that match no column are dropped.
namespace base::model {

class MysqlPool;
class MysqlConn;

namespace detail {

DecodeContext DbDecodeContext(MysqlPool& db);
// `name`, with back-quotes doubled.
std::string Quote(std::string_view identifier);
// The select list for `cols` (field or column names, anything else as written), "*" when
// empty.
std::string SelectList(const TableColumns& columns, const std::vector<std::string>& cols);
// (PageNum - 1) * PageSize, saturated at the 64-bit limits.
std::int64_t PageOffset(const PageParam& param);
// " LIMIT n OFFSET m" of a page: LIMIT when PageSize > 0, OFFSET when the offset is >= 1.
std::string PageClause(const PageParam& param);
// " LIMIT offset, count" after a caller's text. MySQL refuses negative numbers there, so a page
// before the first reads from the start and a negative size reads every row, as PageClause does.
std::string LimitClause(const PageParam& param);
// Runs a query and reads its first cell as a count.
biz::Expected<std::int64_t> QueryCount(MysqlPool& db, std::string_view sql,
                                       const std::vector<SqlValue>& args, ExtraArgs extra);
// Runs a query on db.
biz::Expected<> QueryRows(MysqlPool& db, std::string_view sql, const std::vector<SqlValue>& args,
                          ExtraArgs extra, const RowHandler& onRow);
// BEGIN, the statement, COMMIT; rolled back when the statement fails.
biz::Expected<> ExecInTransaction(MysqlPool& db, std::string_view sql,
                                  const std::vector<SqlValue>& args, ExecResult& result);
[[noreturn]] void RaiseBadPageSql(std::string_view sql);
// Raises err (a failed statement of a page) as a biz::Failure: a server error, not an empty page.
[[noreturn]] void RaisePageFailure(const biz::Error& err);

// Equality conditions on the non-zero fields of `example`: "" or " WHERE `t`.`c` = ? AND ...".
template <Record T>
std::string NonZeroConditions(const T& example, std::vector<SqlValue>& values) {
    const TableColumns& columns = ColumnsOf<T>();
    const std::string table = Quote(TableName<T>());
    std::string where;
    std::size_t index = 0;
    ForEachField(example, [&](std::string_view, const auto& member) {
        const std::string& column = columns.columns[index++];
        if (IsBlank(member)) {
            return;
        }
        where += where.empty() ? " WHERE " : " AND ";
        where += table + "." + Quote(column) + " = ?";
        values.push_back(ToSqlValue(member));
    });
    return where;
}

// Maps the result's labels to T's fields once, then reads each row into a record.
template <Record T>
class RecordReader {
  public:
    explicit RecordReader(DecodeContext ctx) : ctx_(ctx) {}

    biz::Expected<> Read(const ResultRow& row, T& out) {
        const TableColumns& columns = ColumnsOf<T>();
        if (columnOfField_.empty()) {
            columnOfField_.assign(columns.columns.size(), -1);
            // A later column with the same label wins.
            for (std::size_t i = 0; i < row.Size(); ++i) {
                for (std::size_t f = 0; f < columns.columns.size(); ++f) {
                    if (columns.columns[f] == row.Labels()[i]) {
                        columnOfField_[f] = static_cast<int>(i);
                    }
                }
            }
        }
        biz::Expected<> err;
        std::size_t index = 0;
        ForEachField(out, [&](std::string_view, auto& member) {
            const int column = columnOfField_[index++];
            if (column < 0 || err.has_error()) {
                return;
            }
            const auto c = static_cast<std::size_t>(column);
            if (auto cellErr = DecodeCell(row.Cell(c), row.Kind(c), ctx_, member);
                cellErr.has_error()) {
                err = biz::Error("column " + row.Labels()[c] + ": " + cellErr.error().Message());
            }
        });
        return err;
    }

  private:
    DecodeContext ctx_;
    std::vector<int> columnOfField_;
};

// Runs sql and reads every row into a new T (a copy of `prototype`).
template <Record T>
biz::Expected<> QueryRecords(MysqlPool& db, std::string_view sql, const std::vector<SqlValue>& args,
                             ExtraArgs extra, const T& prototype, std::vector<T>& out) {
    RecordReader<T> reader(DbDecodeContext(db));
    biz::Expected<> decodeErr;
    auto err = QueryRows(db, sql, args, extra, [&](const ResultRow& row) {
        if (decodeErr.has_error()) {
            return;
        }
        T record = prototype;
        decodeErr = reader.Read(row, record);
        out.push_back(std::move(record));
    });
    return err.has_error() ? err : decodeErr;
}

// The first row of sql read over a copy of `model`; not found when there is none.
template <Record T>
biz::Expected<> QueryFirst(MysqlPool& db, std::string_view sql, const std::vector<SqlValue>& args,
                           T& model) {
    std::vector<T> rows;
    if (auto err = QueryRecords(db, sql, args, ExtraArgs::Refuse, model, rows); err.has_error()) {
        return err;
    }
    if (rows.empty()) {
        return biz::NotFoundError();
    }
    model = std::move(rows.front());
    return {};
}

}  // namespace detail

// SELECT cols (or *) FROM the table WHERE id = ? ORDER BY table.id LIMIT 1. The row's columns
// overwrite the fields of `model`; no row: biz::NotFoundError() and `model` untouched.
template <Record T>
biz::Expected<> GetById(MysqlPool& db, T& model, std::uint64_t id,
                        const std::vector<std::string>& cols = {}) {
    using detail::Quote;
    const std::string table = Quote(TableName<T>());
    const std::string sql = "SELECT " + detail::SelectList(ColumnsOf<T>(), cols) + " FROM " +
                            table + " WHERE id = ? ORDER BY " + table + "." + Quote("id") +
                            " LIMIT 1";
    return detail::QueryFirst(db, sql, {SqlValue(id)}, model);
}

// The row with the smallest id whose columns equal the non-zero fields of `model` (any row
// when all are zero), read over `model`; no row: biz::NotFoundError() and `model` untouched.
template <Record T>
biz::Expected<> GetBy(MysqlPool& db, T& model, const std::vector<std::string>& cols = {}) {
    using detail::Quote;
    const std::string table = Quote(TableName<T>());
    std::vector<SqlValue> values;
    const std::string sql = "SELECT " + detail::SelectList(ColumnsOf<T>(), cols) + " FROM " +
                            table + detail::NonZeroConditions(model, values) + " ORDER BY " +
                            table + "." + Quote("id") + " LIMIT 1";
    return detail::QueryFirst(db, sql, values, model);
}

namespace detail {
// The INSERT of every column of model but a zero id, its values appended to values.
template <Record T>
std::string InsertStatement(const T& model, std::vector<SqlValue>& values) {
    const TableColumns& columns = ColumnsOf<T>();
    std::string names;
    std::string marks;
    std::size_t index = 0;
    ForEachField(model, [&](std::string_view, const auto& member) {
        const std::string& column = columns.columns[index++];
        if (column == "id" && IsBlank(member)) {
            return;
        }
        names += (names.empty() ? "" : ",") + Quote(column);
        marks += marks.empty() ? "?" : ",?";
        values.push_back(ToSqlValue(member));
    });
    return "INSERT INTO " + Quote(TableName<T>()) + " (" + names + ") VALUES (" + marks + ")";
}
}  // namespace detail

// INSERT of every column but id (zero values included), in a transaction of its own; the
// new id goes to model.Id. A record whose Id is already set is inserted with that id.
template <Record T>
biz::Expected<> Insert(MysqlPool& db, T& model) {
    std::vector<SqlValue> values;
    const std::string sql = detail::InsertStatement(model, values);
    ExecResult result;
    if (auto err = detail::ExecInTransaction(db, sql, values, result); err.has_error()) {
        return err;
    }
    if (model.Id == 0) {
        model.Id = result.lastInsertId;
    }
    return {};
}

// The same INSERT on conn, within the caller's transaction.
template <Record T>
biz::Expected<> Insert(MysqlConn& conn, T& model) {
    std::vector<SqlValue> values;
    const std::string sql = detail::InsertStatement(model, values);
    ExecResult result;
    if (auto err = conn.Exec(sql, values, &result); err.has_error()) {
        return err;
    }
    if (model.Id == 0) {
        model.Id = result.lastInsertId;
    }
    return {};
}

// UPDATE of the non-zero fields but id WHERE table.id = model.Id, in a transaction of its
// own: a zero field never clears its column. A zero Id is refused and nothing is sent; with
// no non-zero field nothing is sent either.
template <Record T>
biz::Expected<> UpdateById(MysqlPool& db, T& model) {
    using detail::Quote;
    if (model.Id == 0) {
        return biz::Error("UpdateById: the record has no id");
    }
    const TableColumns& columns = ColumnsOf<T>();
    const std::string table = Quote(TableName<T>());
    std::string sets;
    std::vector<SqlValue> values;
    std::size_t index = 0;
    ForEachField(model, [&](std::string_view, const auto& member) {
        const std::string& column = columns.columns[index++];
        if (column == "id" || IsBlank(member)) {
            return;
        }
        sets += (sets.empty() ? "" : ",") + Quote(column) + "=?";
        values.push_back(detail::ToSqlValue(member));
    });
    if (sets.empty()) {
        return {};
    }
    values.emplace_back(model.Id);
    const std::string sql =
        "UPDATE " + table + " SET " + sets + " WHERE " + table + "." + Quote("id") + " = ?";
    ExecResult result;
    return detail::ExecInTransaction(db, sql, values, result);
}

// One page of the table of `conditionModel` (rows equal to its non-zero fields), read into
// view records V by column name, ordered by orderBy joined with "," (default "id desc").
// A zero count gives total 0 and an empty list (toModels untouched); otherwise toModels holds
// the page (empty past the end). The list of the result is a copy of toModels. A failed count
// or page statement raises biz::Failure with the database's error (toModels untouched).
template <Record C, Record V>
PageResult GetPage(MysqlPool& db, const PageParam& pageParam, const C& conditionModel,
                   std::vector<V>& toModels, const std::vector<std::string>& orderBy = {}) {
    using detail::Quote;
    const std::string table = Quote(TableName<C>());
    std::vector<SqlValue> values;
    const std::string where = detail::NonZeroConditions(conditionModel, values);

    auto counted =
        detail::QueryCount(db, "SELECT count(1) FROM " + table + where, values, ExtraArgs::Refuse);
    if (counted.has_error()) {
        detail::RaisePageFailure(counted.error());
    }
    const std::int64_t total = *counted;
    if (total == 0) {
        return PageResult{0, std::vector<V>{}};
    }

    std::string order;
    for (const auto& o : orderBy) {
        order += (order.empty() ? "" : ",") + o;
    }
    std::string select;
    for (const auto& column : ColumnsOf<V>().columns) {
        select += (select.empty() ? "" : ",") + table + "." + Quote(column);
    }
    const std::string sql = "SELECT " + select + " FROM " + table + where + " ORDER BY " +
                            (order.empty() ? std::string("id desc") : order) +
                            detail::PageClause(pageParam);
    std::vector<V> rows;
    if (auto err = detail::QueryRecords(db, sql, values, ExtraArgs::Refuse, V{}, rows);
        err.has_error()) {
        detail::RaisePageFailure(err.error());
    }
    toModels = std::move(rows);
    return PageResult{total, toModels};
}

// GetPage over the whole table of C: an empty list of records stands for "no condition".
template <Record C, Record V>
PageResult GetPage(MysqlPool& db, const PageParam& pageParam, const std::vector<C>&,
                   std::vector<V>& toModels, const std::vector<std::string>& orderBy = {}) {
    return GetPage(db, pageParam, C{}, toModels, orderBy);
}

// One page of a SELECT text. The count statement is sql with its select list (from after the
// first "SELECT " to the first " FROM") replaced by "COUNT(*) AS total "; the page statement
// is sql + " LIMIT <(PageNum-1)*PageSize>, <PageSize>". args bind the placeholders of both
// (values beyond them are unused). A zero count gives total 0 and an empty list; a page
// without rows leaves toModel as passed. A failed count or page statement, and a text without
// "SELECT " followed by " FROM", raise biz::Failure.
template <Record V>
PageResult GetPageBySql(MysqlPool& db, std::string_view sql, const PageParam& param,
                        std::vector<V>& toModel, const std::vector<SqlValue>& args = {}) {
    const auto select = sql.find("SELECT ");
    const auto from = sql.find(" FROM");
    if (select == std::string_view::npos || from == std::string_view::npos || from <= select + 7) {
        detail::RaiseBadPageSql(sql);
    }
    std::string countSql(sql);
    countSql.replace(select + 7, from - select - 7, "COUNT(*) AS total ");

    auto counted = detail::QueryCount(db, countSql, args, ExtraArgs::Ignore);
    if (counted.has_error()) {
        detail::RaisePageFailure(counted.error());
    }
    const std::int64_t total = *counted;
    if (total == 0) {
        return PageResult{0, std::vector<V>{}};
    }

    const std::string limitSql = std::string(sql) + detail::LimitClause(param);
    std::vector<V> rows;
    if (auto err = detail::QueryRecords(db, limitSql, args, ExtraArgs::Ignore, V{}, rows);
        err.has_error()) {
        detail::RaisePageFailure(err.error());
    }
    if (!rows.empty()) {
        toModel = std::move(rows);
    }
    return PageResult{total, toModel};
}

}  // namespace base::model
