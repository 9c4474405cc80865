#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/biz/failure.h"
#include "base/model/persist/persist.h"
#include "base/model/result/page.h"

namespace devops::controllers {

// One page of the rows of T's table whose id is in ids, newest id first, read into view records
// V: the answer GetPage gives over the whole table ordered by id desc (the same paging of
// pageNum and pageSize), with the total counted over ids. ids name rows that existed when the
// grants were last read (a row removed since is counted until the next read, and missing from
// its page). One statement, the rows of the page by their ids (the server's own integers,
// written into the text).
template <base::model::Record T, base::model::Record V>
base::model::PageResult VisiblePage(base::model::MysqlPool& db, const base::model::PageParam& param,
                                    const std::vector<std::uint64_t>& ids) {
    using base::model::detail::Quote;
    auto idList = [](auto begin, auto end) {
        std::string list;
        for (auto it = begin; it != end; ++it) {
            list += (list.empty() ? "" : ",") + std::to_string(*it);
        }
        return list;
    };
    if (ids.empty()) {
        return base::model::PageResult{0, std::vector<V>{}};
    }
    const std::string table = Quote(base::model::TableName<T>());
    std::vector<std::uint64_t> newestFirst = ids;
    std::sort(newestFirst.begin(), newestFirst.end(), std::greater<>());
    const auto total = static_cast<std::int64_t>(newestFirst.size());
    // As GetPage's LIMIT and OFFSET: no limit for a size of 0 or less, no offset before page 1.
    const std::int64_t offset =
        std::clamp<std::int64_t>(base::model::detail::PageOffset(param), 0, total);
    const std::int64_t count = param.PageSize > 0
                                   ? std::min<std::int64_t>(param.PageSize, total - offset)
                                   : total - offset;
    std::vector<V> rows;
    if (count > 0) {
        std::string select;
        for (const auto& column : base::model::ColumnsOf<V>().columns) {
            select += (select.empty() ? "" : ",") + table + "." + Quote(column);
        }
        const auto first = newestFirst.begin() + offset;
        const std::string sql = "SELECT " + select + " FROM " + table + " WHERE " + table +
                                ".`id` IN (" + idList(first, first + count) + ") ORDER BY " +
                                table + ".`id` DESC";
        if (auto e = base::model::detail::QueryRecords(db, sql, {}, base::model::ExtraArgs::Refuse,
                                                       V{}, rows);
            e.has_error()) {
            base::model::detail::RaisePageFailure(e.error());
        }
    }
    return base::model::PageResult{total, std::move(rows)};
}

}  // namespace devops::controllers
