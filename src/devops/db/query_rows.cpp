/*
 * Stores a query result as length-prefixed cell texts in large blocks and writes it as JSON. The
 * constructor fixes the keys, the column behind each key and the constant JSON cost of a row;
 * AppendRow then packs one row and adds to a running byte count. Readers start at a row's pointer
 * and decode cell after cell, as lengths are the only separators. The two shapes encode lengths
 * differently, so a row must be read with the decoder of the shape it was written in.
 */
#include "devops/db/query_rows.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace devops::db {
namespace {

// Rows are packed into blocks of this size; a larger row gets a block of its own.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

// Counts 7 bits per byte, with at least one byte: 0 to 127 take one, 128 takes two. It must agree
// with putVarint, because AppendRow reserves exactly this much.
std::size_t varintSize(std::size_t n) {
    std::size_t size = 1;
    while (n >= 0x80) {
        n >>= 7;
        ++size;
    }
    return size;
}

// Writes the lowest 7 bits first and sets the high bit on every byte but the last: 300 becomes AC
// 02.
char* putVarint(char* p, std::size_t n) {
    while (n >= 0x80) {
        *p++ = static_cast<char>((n & 0x7F) | 0x80);
        n >>= 7;
    }
    *p++ = static_cast<char>(n);
    return p;
}

// RowShape::Table keeps NULL apart: a cell's length is stored plus one, and 0 is NULL.
constexpr std::size_t kNullLength = 0;

// Reads the length at p and moves p past it.
std::size_t takeLength(const char*& p) {
    // Reverses putVarint: AC 02 gives 44 + (2 << 7) = 300. There is no end check, so p must stand
    // at the start of a cell.
    std::size_t n = 0;
    int shift = 0;
    unsigned char byte = 0;
    do {
        byte = static_cast<unsigned char>(*p++);
        n |= static_cast<std::size_t>(byte & 0x7F) << shift;
        shift += 7;
    } while ((byte & 0x80) != 0);
    return n;
}

// Reads the cell at p and moves p past it.
std::string_view takeCell(const char*& p) {
    const std::size_t n = takeLength(p);
    std::string_view cell(p, n);
    p += n;
    return cell;
}

// Reads a RowShape::Table cell at p and moves p past it; nullopt for NULL.
std::optional<std::string_view> takeTableCell(const char*& p) {
    // "abc" is stored with length 4, the empty text with 1 and NULL with 0, which has no bytes
    // after it.
    const std::size_t stored = takeLength(p);
    if (stored == kNullLength) {
        return std::nullopt;
    }
    std::string_view cell(p, stored - 1);
    p += stored - 1;
    return cell;
}

}  // namespace

QueryRows::QueryRows(std::vector<std::string> labels, RowShape shape)
    : shape_(shape), columnCount_(labels.size()) {
    if (shape == RowShape::Table) {
        // The head is really written once, so its size includes the escaping of the labels. It
        // must match what writeTableJson writes before the rows.
        std::string headText;
        base::model::JsonWriter head(headText);
        head.BeginObject();
        head.Key("columns");
        head.BeginArray();
        for (const auto& label : labels) {
            head.String(label);
        }
        head.EndArray();
        head.Key("rows");
        headJsonBytes_ = headText.size() + 1;  // and the closing brace
        for (std::size_t col = 0; col < labels.size(); ++col) {
            columnOfKey_.push_back(col);
        }
        keys_ = std::move(labels);
        // Two brackets and the commas between cells: three columns give 4.
        rowJsonFrame_ = 2 + (keys_.empty() ? 0 : keys_.size() - 1);
        return;
    }
    for (std::size_t col = 0; col < labels.size(); ++col) {
        // Labels a, b, a give the keys a, b with columns 2, 1: the key keeps its first position
        // but takes its value from the last column.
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
        rowJsonFrame_ += encoded.size();
        encodedKeys_.push_back(std::move(encoded));
    }
    // Adds the commas between members. For keys a and b the frame is 2 + 4 + 4 + 1 = 11 bytes,
    // which is {"a":,"b":}.
    rowJsonFrame_ += keys_.empty() ? 0 : keys_.size() - 1;
}

char* QueryRows::reserveInBlock(std::size_t n) {
    // Only the last block is tried; room left in earlier ones stays unused. Growing blocks_ moves
    // the owning pointers but not their bytes, so the pointers in rows_ stay valid, also when the
    // whole QueryRows is moved.
    if (blocks_.empty() || blocks_.back().capacity - blocks_.back().size < n) {
        Block block;
        block.capacity = std::max(n, kBlockBytes);
        // Not value-initialised: only the bytes that rows fill are ever touched.
        block.data.reset(new char[block.capacity]);
        blocks_.push_back(std::move(block));
    }
    Block& last = blocks_.back();
    char* p = last.data.get() + last.size;
    last.size += n;
    return p;
}

void QueryRows::AppendRow(const base::model::ResultRow& row) {
    const bool table = shape_ == RowShape::Table;
    std::size_t bytes = 0;
    // First pass: sums the packed size so that the row gets one contiguous piece. The second pass
    // must write no more than this.
    for (std::size_t col : columnOfKey_) {
        const std::size_t n = row.Cell(col).Text().size();
        bytes += varintSize(table ? n + 1 : n) + n;
    }
    // A row without columns needs 0 bytes; reserving one still gives it a pointer into a block.
    char* p = reserveInBlock(std::max<std::size_t>(bytes, 1));
    rows_.push_back(p);
    rowsJsonBytes_ += rowJsonFrame_;
    for (std::size_t col : columnOfKey_) {
        const std::string_view text = row.Cell(col).Text();
        if (table && row.Cell(col).isNull) {
            rowsJsonBytes_ += 4;  // null
            p = putVarint(p, kNullLength);
            continue;
        }
        rowsJsonBytes_ += base::model::JsonStringSize(text);
        p = putVarint(p, table ? text.size() + 1 : text.size());
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!text.empty()) {
            std::memcpy(p, text.data(), text.size());
            p += text.size();
        }
    }
}

// Decodes every cell before k, so the cost grows with k. A bad r throws std::out_of_range, but k
// is not checked and must be below Keys().size(). The view points into the blocks and lasts no
// longer than they do.
std::string_view QueryRows::Cell(std::size_t r, std::size_t k) const {
    const char* p = rows_.at(r);
    std::string_view cell;
    for (std::size_t i = 0; i <= k; ++i) {
        cell =
            shape_ == RowShape::Table ? takeTableCell(p).value_or(std::string_view()) : takeCell(p);
    }
    return cell;
}

bool QueryRows::IsNull(std::size_t r, std::size_t k) const {
    if (shape_ != RowShape::Table) {
        return false;
    }
    const char* p = rows_.at(r);
    std::optional<std::string_view> cell;
    for (std::size_t i = 0; i <= k; ++i) {
        cell = takeTableCell(p);
    }
    return !cell.has_value();
}

// When columns share a label, RowShape::Table answers the first of them, as KeyIndex stops at the
// first match, while RowShape::Map answers the last. NULL gives an empty text, not nullopt.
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
    std::string& out = w.Out();
    out.reserve(out.size() + JsonBytes() + 1);
    if (shape_ == RowShape::Table) {
        writeTableJson(w);
        return;
    }

    w.BeginArray();
    // p is a copy, so decoding moves it along without changing rows_. Cells were packed in key
    // order, which lets each encoded key pair with the next cell.
    for (const char* p : rows_) {
        w.BeginObject();
        for (const auto& key : encodedKeys_) {
            w.RawKey(key);
            w.String(takeCell(p));
        }
        w.EndObject();
    }
    w.EndArray();
}

void QueryRows::writeTableJson(base::model::JsonWriter& w) const {
    w.BeginObject();
    w.Key("columns");
    w.BeginArray();
    for (const auto& key : keys_) {
        w.String(key);
    }
    w.EndArray();
    w.Key("rows");
    w.BeginArray();
    for (const char* p : rows_) {
        w.BeginArray();
        for (std::size_t k = 0; k < keys_.size(); ++k) {
            // Tests the optional, not the text: an empty cell is written as "" and only NULL as
            // null.
            if (auto cell = takeTableCell(p)) {
                w.String(*cell);
            } else {
                w.Null();
            }
        }
        w.EndArray();
    }
    w.EndArray();
    w.EndObject();
}

}  // namespace devops::db
