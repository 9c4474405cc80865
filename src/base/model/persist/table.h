#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/model/json/record.h"
#include "base/utils/naming.h"

namespace base::model {

// The fields of a record type and their columns, in column order (base record first).
struct TableColumns {
    std::vector<std::string> fields;
    std::vector<std::string> columns;

    // The position of a field or column name; -1 when it is neither.
    int IndexOf(std::string_view name) const {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i] == name || columns[i] == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
};

// "t_" + the snake_case form of the record type's name: Account -> t_account.
template <Record T>
const std::string& TableName() {
    static const std::string name = "t_" + utils::SnakeCase(RecordName<T>());
    return name;
}

// Field and column names of T: column = the snake_case form of the field's name.
template <Record T>
const TableColumns& ColumnsOf() {
    static const TableColumns columns = [] {
        TableColumns out;
        T probe{};
        ForEachField(probe, [&](std::string_view field, const auto&) {
            out.fields.emplace_back(field);
            out.columns.push_back(utils::SnakeCase(field));
        });
        return out;
    }();
    return columns;
}

}  // namespace base::model
