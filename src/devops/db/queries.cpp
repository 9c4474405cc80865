#include "devops/db/queries.h"

#include <string>
#include <utility>

#include "devops/db/db_instance.h"

namespace devops::db {
namespace {

// The rows of a metadata query; nullopt when the type is not "mysql" or the query failed.
std::optional<QueryRows> metadataRows(const DbInstance& instance, std::string_view sql,
                                      const std::vector<base::model::SqlValue>& args) {
    if (instance.Type != "mysql") {
        return std::nullopt;
    }
    SelectResult result = instance.SelectData(sql, args);
    if (result.Err) {
        return std::nullopt;
    }
    return std::move(result.Rows);
}

}  // namespace

std::string_view TrimBlanks(std::string_view sql) {
    const auto begin = sql.find_first_not_of(' ');
    if (begin == std::string_view::npos) {
        return {};
    }
    return sql.substr(begin, sql.find_last_not_of(' ') - begin + 1);
}

bool IsSelectText(std::string_view sql) {
    return sql.starts_with("SELECT") || sql.starts_with("select");
}

SelectResult DbInstance::SelectData(std::string_view sql,
                                    const std::vector<base::model::SqlValue>& args) const {
    SelectResult out;
    sql = TrimBlanks(sql);
    if (!IsSelectText(sql)) {
        out.Err = base::biz::Error(std::string(kNotSelectError));
        return out;
    }
    bool labelled = false;
    out.Err = db->Query(sql, args, [&](const base::model::ResultRow& row) {
        if (!labelled) {
            out.Rows = QueryRows(row.Labels());
            labelled = true;
        }
        out.Rows.AppendRow(row);
    });
    if (out.Err) {
        out.Rows = QueryRows();  // a result cut short is not an answer
    }
    return out;
}

ExecResult DbInstance::Exec(std::string_view sql) const {
    ExecResult out;
    base::model::ExecResult result;
    out.Err = db->Exec(sql, {}, &result);
    if (!out.Err) {
        out.Affected = static_cast<std::int64_t>(result.affectedRows);
    }
    return out;
}

std::optional<QueryRows> DbInstance::GetTableMetedatas() const {
    return metadataRows(*this, kTableMetadataSql, {});
}

std::optional<QueryRows> DbInstance::GetColumnMetadatas(std::string_view tableName) const {
    return metadataRows(*this, kColumnMetadataSql, {std::string(tableName)});
}

}  // namespace devops::db
