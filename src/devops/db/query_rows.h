#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/model/json_writer.h"
#include "base/model/result_row.h"

namespace devops::db {

// The rows of one query result, each a map from column label to the value's text. Rows are
// kept compact: the labels once, and every cell that a row map shows as one text in a shared
// arena with an end offset per cell. When several columns share a label only the last of
// them is kept, as a map from label to value would keep it. NULL is kept as the empty text.
class QueryRows {
  public:
    QueryRows() = default;
    // Takes the column labels of the result, in column order.
    explicit QueryRows(std::vector<std::string> labels);

    // The labels that the row maps hold, each once, in the order of first appearance.
    const std::vector<std::string>& Keys() const { return keys_; }
    // The number of columns of the result, shadowed ones included.
    std::size_t ColumnCount() const { return columnCount_; }
    std::size_t RowCount() const { return keys_.empty() ? 0 : ends_.size() / keys_.size(); }
    bool Empty() const { return RowCount() == 0; }

    // Appends one row of the result whose labels these rows were made with. Copies the
    // cells' bytes; the client's buffers may be reused afterwards.
    void AppendRow(const base::model::ResultRow& row);

    // The value under the key of position k in Keys() in row r.
    std::string_view Cell(std::size_t r, std::size_t k) const;
    // The value under label in row r, or nullopt when the rows have no such label.
    std::optional<std::string_view> Value(std::size_t r, std::string_view label) const;
    // The position of label in Keys(), or nullopt.
    std::optional<std::size_t> KeyIndex(std::string_view label) const;

    // Writes the rows as a JSON array of objects, label -> text, without copying the result
    // first. Reserves room for the whole text up front so the output grows once.
    void WriteJson(base::model::JsonWriter& w) const;

    // Bytes held by the cells' texts (the arena), for callers that size their output.
    std::size_t TextBytes() const { return arena_.size(); }

  private:
    std::vector<std::string> keys_;
    // Each key encoded once as `"label":`.
    std::vector<std::string> encodedKeys_;
    // For every key, the column that fills it: the last column with that label.
    std::vector<std::size_t> columnOfKey_;
    std::size_t columnCount_ = 0;
    std::string arena_;
    // End offset in arena_ of each kept cell, row after row, keys_.size() per row.
    std::vector<std::uint64_t> ends_;
};

}  // namespace devops::db
