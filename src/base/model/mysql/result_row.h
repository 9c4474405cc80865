#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace base::model {

// One cell of a result row in the server's text form, pointing into the client's buffers.
struct SqlCell {
    const char* data = nullptr;
    std::size_t size = 0;
    bool isNull = true;

    // The text; empty for NULL.
    std::string_view Text() const {
        return isNull ? std::string_view() : std::string_view(data, size);
    }
};

// What a result column holds, as far as reading its text depends on it.
enum class ColumnKind { Other, Date, DateTime };

// The columns of a result: labels as the server reports them (the alias, or the column's
// name) and their kinds, in column order.
struct ResultColumns {
    std::vector<std::string> labels;
    std::vector<ColumnKind> kinds;
};

// One row of a result as handed to a RowHandler. Labels and cells are valid only during the
// call; copy what must outlive it.
class ResultRow {
  public:
    ResultRow(const ResultColumns& columns, const SqlCell* cells)
        : columns_(columns), cells_(cells) {}

    const std::vector<std::string>& Labels() const { return columns_.labels; }
    ColumnKind Kind(std::size_t i) const { return columns_.kinds[i]; }
    std::size_t Size() const { return columns_.labels.size(); }
    const SqlCell& Cell(std::size_t i) const { return cells_[i]; }

  private:
    const ResultColumns& columns_;
    const SqlCell* cells_;
};

// Receives the rows of a result one by one, in the server's order.
using RowHandler = std::function<void(const ResultRow&)>;

// What a changing statement reports.
struct ExecResult {
    std::uint64_t affectedRows = 0;
    std::uint64_t lastInsertId = 0;
};

// Whether values beyond the statement's placeholders are an error or left unused.
enum class ExtraArgs { Refuse, Ignore };

}  // namespace base::model
