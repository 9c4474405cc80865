#include "devops/db/query_rows.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/model/json/json.h"

namespace devops::db {
namespace {

using Cells = std::vector<std::optional<std::string>>;

// Appends rows as the pool hands them over: cells pointing into buffers that are reused.
QueryRows makeRows(std::vector<std::string> labels, const std::vector<Cells>& rows,
                   RowShape shape = RowShape::Map) {
    base::model::ResultColumns columns{labels, std::vector<base::model::ColumnKind>(
                                                   labels.size(), base::model::ColumnKind::Other)};
    QueryRows out(labels, shape);
    for (const auto& row : rows) {
        std::vector<std::string> buffers;
        std::vector<base::model::SqlCell> cells;
        buffers.reserve(row.size());
        for (const auto& cell : row) {
            buffers.push_back(cell.value_or("garbage"));
            cells.push_back({buffers.back().data(), buffers.back().size(), !cell.has_value()});
        }
        out.AppendRow(base::model::ResultRow(columns, cells.data()));
        for (auto& b : buffers) {
            b.assign(b.size(), '#');  // the client reuses its buffers for the next row
        }
    }
    return out;
}

TEST(QueryRowsTest, WritesEachRowAsObjectOfLabelToText) {
    struct Case {
        const char* name;
        std::vector<std::string> labels;
        std::vector<Cells> rows;
        std::string want;
    };
    const Case cases[] = {
        {"no rows", {"a"}, {}, "[]"},
        {"two rows",
         {"id", "name"},
         {{"1", "x"}, {"2", "y"}},
         R"([{"id":"1","name":"x"},{"id":"2","name":"y"}])"},
        {"null is empty text", {"a", "b"}, {{std::nullopt, ""}}, R"([{"a":"","b":""}])"},
        {"later column wins", {"a", "b", "a"}, {{"1", "2", "3"}}, R"([{"a":"3","b":"2"}])"},
        {"chinese text as is", {"名"}, {{"中文"}}, R"([{"名":"中文"}])"},
        {"invalid utf-8 byte",
         {"b"},
         {{std::string("a\xff\x00z", 4)}},
         R"([{"b":"a\ufffd\u0000z"}])"},
        {"escapes in labels and values",
         {"<a>"},
         {{"\"&\n"}},
         R"([{"\u003ca\u003e":"\"\u0026\n"}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueryRows rows = makeRows(c.labels, c.rows);
        EXPECT_EQ(base::model::ToJson(rows), c.want);
        EXPECT_EQ(rows.JsonBytes(), c.want.size());  // what the answer limit counts
    }
}

TEST(QueryRowsTest, TableShapeKeepsEveryColumnInOrderAndNullApart) {
    struct Case {
        const char* name;
        std::vector<std::string> labels;
        std::vector<Cells> rows;
        std::string want;
    };
    const Case cases[] = {
        {"no rows", {}, {}, R"({"columns":[],"rows":[]})"},
        {"null apart from empty",
         {"a", "b"},
         {{std::nullopt, ""}, {"", std::nullopt}},
         R"({"columns":["a","b"],"rows":[[null,""],["",null]]})"},
        {"shared labels and integer-like labels in column order",
         {"id", "2", "1", "id"},
         {{"1", "x", "y", "7"}},
         R"({"columns":["id","2","1","id"],"rows":[["1","x","y","7"]]})"},
        {"escapes",
         {"<a>"},
         {{"\"&\n"}},
         R"({"columns":["\u003ca\u003e"],"rows":[["\"\u0026\n"]]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueryRows rows = makeRows(c.labels, c.rows, RowShape::Table);
        EXPECT_EQ(base::model::ToJson(rows), c.want);
        EXPECT_EQ(rows.JsonBytes(), c.want.size());  // what the answer limit counts
    }
    QueryRows rows = makeRows({"a", "a"}, {{std::nullopt, "2"}}, RowShape::Table);
    EXPECT_TRUE(rows.IsNull(0, 0));
    EXPECT_FALSE(rows.IsNull(0, 1));
    EXPECT_EQ(rows.Cell(0, 0), "");
    EXPECT_EQ(rows.Cell(0, 1), "2");
}

TEST(QueryRowsTest, LooksUpValuesByLabel) {
    // ColumnCount counts the repeated label and gives 3, while Keys lists it once. Value takes the
    // last matching column, so row 0 gives "t1" and not "a". A null cell reads as empty text,
    // whereas an unknown label gives nullopt.
    QueryRows rows = makeRows({"tableName", "engine", "tableName"},
                              {{"a", "InnoDB", "t1"}, {"b", std::nullopt, "v1"}});
    ASSERT_EQ(rows.RowCount(), 2u);
    EXPECT_EQ(rows.ColumnCount(), 3u);
    EXPECT_EQ(rows.Keys(), (std::vector<std::string>{"tableName", "engine"}));
    EXPECT_EQ(rows.Value(0, "tableName"), "t1");
    EXPECT_EQ(rows.Value(1, "engine"), "");
    EXPECT_EQ(rows.Value(1, "missing"), std::nullopt);
}

TEST(QueryRowsTest, KeepsLongCellsAndRowsLargerThanABlock) {
    const std::string medium(200, 'm');
    // 3 MiB in a single cell. The short row added after it shows that appending still works once
    // such a cell has been stored.
    const std::string large(3 << 20, 'L');
    std::vector<Cells> input;
    for (int i = 0; i < 20000; ++i) {
        input.push_back({std::to_string(i), i % 7 == 0 ? medium : ""});
    }
    input.push_back({"big", large});
    input.push_back({"after", "x"});
    QueryRows rows = makeRows({"k", "v"}, input);
    ASSERT_EQ(rows.RowCount(), input.size());
    for (std::size_t r = 0; r < input.size(); ++r) {
        ASSERT_EQ(rows.Cell(r, 0), *input[r][0]);
        ASSERT_EQ(rows.Cell(r, 1), *input[r][1]);
    }
    std::string want = "[";
    for (const auto& row : input) {
        // The size is 1 while the text holds just "[", so the first object gets no comma. Plain
        // joining is enough here because none of the cell texts needs JSON escaping.
        want += (want.size() > 1 ? ",{\"k\":\"" : "{\"k\":\"") + *row[0] + "\",\"v\":\"" + *row[1] +
                "\"}";
    }
    want += "]";
    EXPECT_EQ(base::model::ToJson(rows), want);
}

TEST(QueryRowsTest, WritesInsideAnEnvelopeWithoutDisturbingIt) {
    // The same value is written twice in one array, so anything left over from the first writing,
    // such as a missing or doubled comma, would show in the second.
    base::model::Any data(makeRows({"a"}, {{"1"}}));
    std::string out = base::model::ToJson(std::vector<base::model::Any>{data, data});
    EXPECT_EQ(out, R"([[{"a":"1"}],[{"a":"1"}]])");
}

}  // namespace
}  // namespace devops::db
