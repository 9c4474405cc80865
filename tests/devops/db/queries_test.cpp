// The query operations of a registered database's pool against a real MariaDB.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/model/json/json.h"
#include "base/model/mysql/mysql_pool.h"
#include "devops/db/db_instance.h"
#include "tests/devops/db/target_db.h"

namespace {

using devops::db::DbInstance;
using devops::db::kNotSelectError;
using tests::target::SharedTargetDb;

// Runs queries and metadata look-ups on a DbInstance built straight over the target database's
// pool, without the cache of DbInstances. One instance serves the whole suite, and select() turns
// rows as well as errors into one string, so a test can compare either with a plain equality. The
// target user may only read, so the tests cannot change each other's data, and fixed row counts
// hold in any order.
class QueriesTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Id 0 belongs to no registered row; the queries here need only the type and the pool.
        instance_ = std::make_unique<DbInstance>(0, "mysql", SharedTargetDb().Pool());
    }
    // Lets go of the instance when the suite ends instead of leaving it to the destruction of
    // statics at process exit.
    static void TearDownTestSuite() { instance_.reset(); }

    // The JSON of the rows of sql, or "error: <message>".
    static std::string select(std::string_view sql) {
        // Both outcomes become text; the "error: " prefix cannot be confused with rows, whose JSON
        // begins with a bracket.
        auto result = instance_->SelectData(sql);
        return result.has_error() ? "error: " + result.error().Message()
                                  : base::model::ToJson(*result);
    }

    static std::unique_ptr<DbInstance> instance_;
};
// A static member that is not inline needs this definition; it is null until SetUpTestSuite fills
// it.
std::unique_ptr<DbInstance> QueriesTest::instance_;

TEST_F(QueriesTest, AnswersEachColumnTypeAsTheServersText) {
    EXPECT_EQ(select("SELECT * FROM all_types ORDER BY id"),
              R"([{"id":"1","c_tinyint":"-128","c_int":"-2147483648",)"
              R"("c_bigint_u":"18446744073709551615","c_decimal":"12345678.91","c_float":"1.5",)"
              R"("c_double":"3.14159","c_date":"2021-04-20","c_datetime":"2021-04-20 10:00:00",)"
              R"("c_datetime6":"2021-04-20 10:00:00.123456","c_timestamp":"2021-04-20 10:00:00",)"
              R"("c_time":"-838:59:59","c_char":"中文","c_varchar":"汉字 text",)"
              R"("c_blob":"\ufffd\u0000\ufffdA"},)"
              R"({"id":"2","c_tinyint":"","c_int":"","c_bigint_u":"","c_decimal":"",)"
              R"("c_float":"","c_double":"","c_date":"","c_datetime":"","c_datetime6":"",)"
              R"("c_timestamp":"","c_time":"","c_char":"","c_varchar":"","c_blob":""}])");
}

TEST_F(QueriesTest, LabelsAreAliasesAndTheLaterColumnWins) {
    struct Case {
        std::string_view name, sql, want;
    };
    // A row becomes an object with one value per label, so of two columns named "a" only the later
    // value, 2, remains. No rows give an empty array, not an error.
    constexpr Case kCases[] = {
        {"expression label", "select 1", R"([{"1":"1"}])"},
        {"null", "SELECT NULL AS a", R"([{"a":""}])"},
        {"duplicate label", "SELECT 1 AS a, 2 AS a", R"([{"a":"2"}])"},
        {"no rows", "SELECT id FROM all_types WHERE id < 0", "[]"},
        {"into a variable is refused", "select 1 into @dbconsole_x",
         "error: the console does not set variables (INTO @var)"},
        {"view", "SELECT * FROM v_names WHERE id = 1", R"([{"id":"1","c_varchar":"汉字 text"}])"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(select(c.sql), c.want);
    }
}

TEST_F(QueriesTest, RunsOnlyTextsThatBeginWithSelect) {
    const std::string refused = "error: " + std::string(kNotSelectError);
    struct Case {
        std::string_view name, sql;
        bool runs;
    };
    // Only blanks are trimmed: a leading tab or line feed stays and the text is refused. The word
    // must be entirely lower or entirely upper case, so "Select" fails as well.
    constexpr Case kCases[] = {
        {"blanks around", "   select 1   ", true},
        {"upper case", "SELECT 1", true},
        {"line feed first", "\nselect 1", false},
        {"tab first", "\tselect 1", false},
        {"mixed case", "Select 1", false},
        {"comment first", "/* x */ select 1", false},
        {"not a query", "delete from all_types", false},
        {"empty", "   ", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string got = select(c.sql);
        if (c.runs) {
            EXPECT_EQ(got, R"([{"1":"1"}])");
        } else {
            EXPECT_EQ(got, refused);
        }
    }
}

TEST_F(QueriesTest, RefusesASecondStatementAtTheServer) {
    // The text begins with select and so passes the check on its beginning; it is the server that
    // answers with syntax error 1064, as it takes one statement per request.
    std::string got = select("select 1; delete from all_types");
    EXPECT_TRUE(got.starts_with("error: Error 1064 (42000)")) << got;
    // Both rows are still there, so the second statement did not run.
    EXPECT_EQ(select("SELECT count(*) AS n FROM all_types"), R"([{"n":"2"}])");
}

TEST_F(QueriesTest, ReportsServerErrors) {
    std::string got = select("select * from no_such_table");
    // The number and the SQL state come first in the message; 1146 stands for a table that does
    // not exist.
    EXPECT_TRUE(got.starts_with("error: Error 1146 (42S02)")) << got;
}

TEST_F(QueriesTest, ListsTheTablesOfTheSchema) {
    auto tables = instance_->GetTableMetadatas();
    ASSERT_TRUE(tables);
    ASSERT_EQ(tables->RowCount(), 3u);
    EXPECT_EQ(tables->Keys(),
              (std::vector<std::string>{"tableName", "engine", "tableComment", "createTime"}));
    std::map<std::string, std::size_t> byName;
    for (std::size_t r = 0; r < tables->RowCount(); ++r) {
        byName[std::string(*tables->Value(r, "tableName"))] = r;
    }
    ASSERT_EQ(byName.size(), 3u);
    const std::size_t all = byName.at("all_types");
    const std::size_t view = byName.at("v_names");
    EXPECT_EQ(tables->Value(all, "engine"), "InnoDB");
    EXPECT_EQ(tables->Value(all, "tableComment"), "所有类型");
    EXPECT_EQ(tables->Value(all, "createTime")->size(), 19u);  // 2021-04-20 10:00:00
    EXPECT_EQ(tables->Value(view, "engine"), "");
    EXPECT_EQ(tables->Value(view, "createTime"), "");
    EXPECT_TRUE(byName.contains("empty_table"));
}

TEST_F(QueriesTest, ListsTheColumnsOfOneTableInOrder) {
    auto columns = instance_->GetColumnMetadatas("all_types");
    ASSERT_TRUE(columns);
    ASSERT_EQ(columns->RowCount(), 15u);
    EXPECT_EQ(columns->Keys(), (std::vector<std::string>{"columnName", "columnType",
                                                         "columnComment", "columnKey", "extra"}));
    const std::string json = base::model::ToJson(*columns);
    // The delimiter j is needed because the text contains a closing parenthesis followed by a
    // quote, as in "int(11)", which would end a plain raw string. Only the first two columns are
    // compared in full.
    EXPECT_TRUE(json.starts_with(
        R"j([{"columnName":"id","columnType":"int(11)","columnComment":"主键",)j"
        R"j("columnKey":"PRI","extra":"auto_increment"},)j"
        R"j({"columnName":"c_tinyint","columnType":"tinyint(4)","columnComment":"",)j"
        R"j("columnKey":"","extra":""},)j"))
        << json;
    // Rows follow the column order of the table, counted from 0: id is 0, so c_bigint_u is 3 and
    // c_varchar is 13.
    EXPECT_EQ(columns->Value(3, "columnType"), "bigint(20) unsigned");
    EXPECT_EQ(columns->Value(13, "columnName"), "c_varchar");
    EXPECT_EQ(columns->Value(13, "columnComment"), "名称");
    EXPECT_EQ(columns->Value(13, "columnKey"), "UNI");
}

TEST_F(QueriesTest, ComparesTheTableNameLiterally) {
    // The quote must not break out of the condition and the percent sign must not act as a
    // wildcard. Either would list the columns of all_types, whereas a name that matches nothing
    // gives an empty result and no error.
    for (std::string_view name : {"no_such_table", "all_types' OR '1'='1", "all_types%"}) {
        SCOPED_TRACE(name);
        auto columns = instance_->GetColumnMetadatas(name);
        ASSERT_TRUE(columns);
        EXPECT_EQ(base::model::ToJson(*columns), "[]");
    }
}

TEST_F(QueriesTest, AnswersNoMetadataForOtherTypes) {
    DbInstance other(0, "Mysql", SharedTargetDb().Pool());
    EXPECT_FALSE(other.GetTableMetadatas());
    EXPECT_FALSE(other.GetColumnMetadatas("all_types"));
}

TEST_F(QueriesTest, ExecRunsAnyStatementUnchanged) {
    // Exec does not ask for a text that begins with select. The value is the number of affected
    // rows, which is 0 for SET.
    auto done = instance_->Exec("SET @dbconsole = 1");
    ASSERT_FALSE(done.has_error());
    EXPECT_EQ(*done, 0);
    // The target user may only read.
    auto denied = instance_->Exec("DELETE FROM all_types");
    ASSERT_TRUE(denied.has_error());
    // 1142 means that the user lacks the right on the table: the refusal comes from the server, so
    // the statement did reach it.
    EXPECT_TRUE(denied.error().Message().starts_with("Error 1142 (42000)"))
        << denied.error().Message();
}

}  // namespace
