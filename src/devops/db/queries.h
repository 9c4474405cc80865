#pragma once

#include <cstdint>
#include <string_view>

#include "base/biz/error.h"
#include "devops/db/query_rows.h"

namespace devops::db {

// The error of a text that fails the read-only test.
inline constexpr std::string_view kNotSelectError = "该sql非查询语句";

// The tables of the connection's schema.
inline constexpr std::string_view kTableMetadataSql =
    "SELECT table_name tableName, engine, table_comment tableComment, \n"
    "\tcreate_time createTime from information_schema.tables\n"
    "\tWHERE table_schema = (SELECT database())";

// The columns of every table of the connection's schema, each table's in table order.
inline constexpr std::string_view kSchemaColumnsSql =
    "SELECT table_name tableName, column_name columnName, column_comment columnComment "
    "from information_schema.columns WHERE table_schema = (SELECT database()) "
    "ORDER BY table_name, ordinal_position";

// The columns of one table of the connection's schema; the table name is the bound value.
inline constexpr std::string_view kColumnMetadataSql =
    "SELECT column_name columnName, column_type columnType, column_comment columnComment, "
    "column_key columnKey, extra from information_schema.columns "
    "WHERE table_name = ? AND table_schema = (SELECT database()) ORDER BY ordinal_position";

// sql without the space characters (only those) at both ends.
std::string_view TrimBlanks(std::string_view sql);

// Whether a trimmed text may run as a query: it begins with "SELECT" or "select".
bool IsSelectText(std::string_view sql);

}  // namespace devops::db
