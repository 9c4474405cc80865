/*
 * Checks how a migration script is cut into single statements. Each case is a small script with
 * the exact list expected back, so lost text and stray blanks show as well as wrong cuts. Scripts
 * that end inside a quote or a block comment must give an error, not a partial list.
 */
#include "base/model/migrate/sql_statements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using base::model::migrate::SplitSqlStatements;

TEST(SplitSqlStatements, SplitsOnlyAtSemicolonsOutsideQuotesAndComments) {
    struct Case {
        std::string name, script;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"two",
         "CREATE TABLE a (x INT);\nDROP TABLE b;",
         {"CREATE TABLE a (x INT)", "DROP TABLE b"}},
        {"last without semicolon", "SELECT 1;\n SELECT 2 \n", {"SELECT 1", "SELECT 2"}},
        {"single quote", "INSERT INTO t VALUES ('a;b');", {"INSERT INTO t VALUES ('a;b')"}},
        {"escaped quote", R"(SELECT 'it\'s;'; SELECT 2)", {R"(SELECT 'it\'s;')", "SELECT 2"}},
        {"doubled quote", "SELECT 'a'';b'", {"SELECT 'a'';b'"}},
        {"backquoted name", "CREATE TABLE `a;b` (x INT)", {"CREATE TABLE `a;b` (x INT)"}},
        {"double quote", "SELECT \"x;y\"", {"SELECT \"x;y\""}},
        {"dash comment", "SELECT 1 -- not; here\n;", {"SELECT 1 -- not; here"}},
        {"hash comment", "# a; comment\nSELECT 1;", {"# a; comment\nSELECT 1"}},
        {"block comment", "SELECT /* ; */ 1;", {"SELECT /* ; */ 1"}},
        {"comments only dropped", "-- one\n/* two */\n;\n-- three", {}},
        {"executable comment kept",
         "/*!40101 SET NAMES utf8mb4 */;",
         {"/*!40101 SET NAMES utf8mb4 */"}},
        {"two dashes without a blank are code", "SELECT 1--1;", {"SELECT 1--1"}},
        {"quote inside a comment", "-- it's\nSELECT 1;", {"-- it's\nSELECT 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = SplitSqlStatements(c.script);
        ASSERT_FALSE(got.has_error()) << got.error().Message();
        EXPECT_EQ(*got, c.want);
    }
}

TEST(SplitSqlStatements, RefusesWhatIsLeftOpen) {
    // One script for each kind of opening: a string, a backquoted name and a block comment.
    for (const char* script : {"SELECT 'x", "SELECT `x", "SELECT 1 /* no end"}) {
        SCOPED_TRACE(script);
        EXPECT_TRUE(SplitSqlStatements(script).has_error());
    }
}

}  // namespace
