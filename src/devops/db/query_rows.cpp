#include "devops/db/query_rows.h"

#include <utility>

namespace devops::db {

QueryRows::QueryRows(std::vector<std::string> labels) : columnCount_(labels.size()) {
    for (std::size_t col = 0; col < labels.size(); ++col) {
        if (auto k = KeyIndex(labels[col])) {
            columnOfKey_[*k] = col;  // a later column with the same label wins
            continue;
        }
        keys_.push_back(std::move(labels[col]));
        columnOfKey_.push_back(col);
    }
    encodedKeys_.reserve(keys_.size());
    for (const auto& key : keys_) {
        std::string encoded;
        base::model::AppendJsonKey(encoded, key);
        encodedKeys_.push_back(std::move(encoded));
    }
}

void QueryRows::AppendRow(const base::model::ResultRow& row) {
    for (std::size_t col : columnOfKey_) {
        arena_.append(row.Cell(col).Text());
        ends_.push_back(arena_.size());
    }
}

std::string_view QueryRows::Cell(std::size_t r, std::size_t k) const {
    const std::size_t i = r * keys_.size() + k;
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(arena_).substr(begin, ends_[i] - begin);
}

std::optional<std::string_view> QueryRows::Value(std::size_t r, std::string_view label) const {
    if (auto k = KeyIndex(label)) {
        return Cell(r, *k);
    }
    return std::nullopt;
}

std::optional<std::size_t> QueryRows::KeyIndex(std::string_view label) const {
    for (std::size_t k = 0; k < keys_.size(); ++k) {
        if (keys_[k] == label) {
            return k;
        }
    }
    return std::nullopt;
}

void QueryRows::WriteJson(base::model::JsonWriter& w) const {
    const std::size_t rows = RowCount();
    // Per row: the braces, and per cell its key, the quotes and a comma; the texts once.
    std::size_t perRow = 2;
    for (const auto& key : encodedKeys_) {
        perRow += key.size() + 3;
    }
    std::string& out = w.Out();
    out.reserve(out.size() + 2 + rows * perRow + arena_.size() + (arena_.size() >> 5) + 64);

    w.BeginArray();
    std::size_t i = 0;
    std::uint64_t begin = 0;
    const std::string_view arena(arena_);
    for (std::size_t r = 0; r < rows; ++r) {
        w.BeginObject();
        for (const auto& key : encodedKeys_) {
            const std::uint64_t end = ends_[i++];
            w.RawKey(key);
            w.String(arena.substr(begin, end - begin));
            begin = end;
        }
        w.EndObject();
    }
    w.EndArray();
}

}  // namespace devops::db
