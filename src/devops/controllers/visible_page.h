#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/model/persist/persist.h"
#include "base/model/result/page.h"

namespace devops::controllers {

// One page of the rows of T's table whose id is in ids, read into view records V, ordered by
// order; the same answer GetPage gives over the whole table, with the total counted over ids.
template <base::model::Record T, base::model::Record V>
base::model::PageResult VisiblePage(base::model::MysqlPool& db, const base::model::PageParam& param,
                                    const std::vector<std::uint64_t>& ids, std::string_view order) {
    using base::model::detail::Quote;
    if (ids.empty()) {
        return base::model::PageResult{0, std::vector<V>{}};
    }
    const std::string table = Quote(base::model::TableName<T>());
    std::string select;
    for (const auto& column : base::model::ColumnsOf<V>().columns) {
        select += (select.empty() ? "" : ",") + table + "." + Quote(column);
    }
    std::string marks;
    std::vector<base::model::SqlValue> args;
    for (std::uint64_t id : ids) {
        marks += marks.empty() ? "?" : ",?";
        args.emplace_back(id);
    }
    const std::string sql = "SELECT " + select + " FROM " + table + " WHERE " + table +
                            ".`id` IN (" + marks + ") ORDER BY " + std::string(order);
    std::vector<V> rows;
    return base::model::GetPageBySql(db, sql, param, rows, args);
}

}  // namespace devops::controllers
