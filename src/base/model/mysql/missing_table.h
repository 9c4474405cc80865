#pragma once

#include <string_view>

#include "base/biz/error.h"

namespace base::model {

class MysqlPool;

// Whether err, from a statement that reads several tables, is the database's "no such table"
// for table: err is error 1146 and a statement that reads table alone fails the same way.
bool IsMissingTable(MysqlPool& db, const biz::Error& err, std::string_view table);

}  // namespace base::model
