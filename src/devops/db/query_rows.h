#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/model/json/json_writer.h"
#include "base/model/mysql/result_row.h"

namespace devops::db {

// How the rows of a result are kept and written.
enum class RowShape {
    // Each row a map from column label to the value's text: when several columns share a
    // label only the last of them is kept, as a map would keep it; NULL is the empty text.
    Map,
    // Every column in order, shared labels included, and NULL kept apart from the empty text;
    // written as {"columns":[label, …],"rows":[[text or null, …], …]}.
    Table,
};

// The rows of one query result. Rows are kept compact: the labels once, and each row as its
// cells' texts, every one preceded by its length, packed into blocks that are filled one
// after another (a row never spans two blocks, and a block is never moved or regrown).
class QueryRows {
  public:
    QueryRows() = default;
    // Takes the column labels of the result, in column order.
    explicit QueryRows(std::vector<std::string> labels, RowShape shape = RowShape::Map);

    RowShape Shape() const { return shape_; }
    // The labels that the row maps hold, each once, in the order of first appearance (every
    // column's label, in column order, for RowShape::Table).
    const std::vector<std::string>& Keys() const { return keys_; }
    // The number of columns of the result, shadowed ones included.
    std::size_t ColumnCount() const { return columnCount_; }
    std::size_t RowCount() const { return rows_.size(); }
    bool Empty() const { return rows_.empty(); }

    // Appends one row of the result whose labels these rows were made with. Copies the
    // cells' bytes; the client's buffers may be reused afterwards.
    void AppendRow(const base::model::ResultRow& row);

    // The value under the key of position k in Keys() in row r (NULL as the empty text).
    std::string_view Cell(std::size_t r, std::size_t k) const;
    // Whether that value is SQL NULL; always false for RowShape::Map, which keeps none.
    bool IsNull(std::size_t r, std::size_t k) const;
    // The value under label in row r, or nullopt when the rows have no such label.
    std::optional<std::string_view> Value(std::size_t r, std::string_view label) const;
    // The position of label in Keys(), or nullopt.
    std::optional<std::size_t> KeyIndex(std::string_view label) const;

    // Writes the rows straight from the blocks: for RowShape::Map a JSON array of objects,
    // label -> text; for RowShape::Table the object of columns and rows. Reserves room for
    // the whole text up front so the output grows once.
    void WriteJson(base::model::JsonWriter& w) const;

    // Bytes that WriteJson writes.
    std::size_t JsonBytes() const {
        return headJsonBytes_ + 2 + rowsJsonBytes_ + (rows_.empty() ? 0 : rows_.size() - 1);
    }

  private:
    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        std::size_t capacity = 0;
    };

    // Room for n more bytes in one block: the last one, or a new one.
    char* reserveInBlock(std::size_t n);

    void writeTableJson(base::model::JsonWriter& w) const;

    RowShape shape_ = RowShape::Map;
    std::vector<std::string> keys_;
    // Each key encoded once as `"label":`.
    std::vector<std::string> encodedKeys_;
    // For every key, the column that fills it: the last column with that label.
    std::vector<std::size_t> columnOfKey_;
    std::size_t columnCount_ = 0;
    std::vector<Block> blocks_;
    // Where each row begins.
    std::vector<const char*> rows_;
    // The rows' objects written as JSON, without the commas between them.
    std::size_t rowsJsonBytes_ = 0;
    // Braces, keys and commas of one row's object (brackets and commas of its array).
    std::size_t rowJsonFrame_ = 2;
    // RowShape::Table: {"columns":[…],"rows": before the rows' array and } after it.
    std::size_t headJsonBytes_ = 0;
};

}  // namespace devops::db
