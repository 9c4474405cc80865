/*
 * Checks a scanner that looks through SQL text for constructs that write to files or user
 * variables. Each row of the table pairs a statement with the construct FindWritingConstruct
 * should report, or None. The cases cover what splits or hides keywords: comments, quotes, numbers
 * run into words, and backslashes. A second test ties each reported construct to a text for
 * refusing it.
 */
#include "devops/db/sql_scan.h"

#include <gtest/gtest.h>

#include <string_view>

namespace devops::db {
namespace {

using W = WritingConstruct;

// Plain comments count as blanks, but the body of an executable comment is scanned as code
// whatever version number it carries, since a server may run it. Quoted text is skipped, and a
// quote or comment left open swallows the rest, giving None.
TEST(FindWritingConstruct, SeesPastCommentsStringsAndNames) {
    struct Case {
        std::string_view name, sql;
        W want;
    };
    // Two cases need both readings of a backslash in quotes. In 'a\' into outfile, the keyword is
    // code only if the backslash is an ordinary character. In 'a\'', "b\"" into @x, it is code
    // only if the backslash escapes the quote; otherwise '' is a doubled quote and the string runs
    // on. A hit under either reading counts.
    constexpr Case kCases[] = {
        {"plain query", "select a, b from t where c = 'x'", W::None},
        {"outfile", "select * from t into outfile '/tmp/x'", W::IntoOutfile},
        {"dumpfile, any case", "SELECT 1 InTo DumpFile '/tmp/x'", W::IntoDumpfile},
        {"into a variable", "select 1 into @x", W::IntoVariable},
        {"into a variable, no blank", "select 1 into@x", W::IntoVariable},
        {"into a quoted variable", "select 1 into @'x'", W::IntoVariable},
        {"into two variables", "select 1, 2 into @a, @b", W::IntoVariable},
        {"assignment", "select @secret:='s3cret'", W::Assignment},
        {"assignment with blanks", "select @`a b` := 1", W::Assignment},
        {"reading a variable", "select @x, @@version, @@session.sql_mode", W::None},
        {"comparison", "select @x = 1, a <= b, c >= d", W::None},
        {"into split by a comment", "select 1 into/* c */outfile '/tmp/x'", W::IntoOutfile},
        {"into split by line comments", "select 1 into -- c\n# d\n outfile '/tmp/x'",
         W::IntoOutfile},
        {"executable comment", "select 1 /*!into outfile '/tmp/x'*/", W::IntoOutfile},
        {"versioned executable comment", "select 1 /*!99999 into outfile '/x'*/", W::IntoOutfile},
        {"MariaDB executable comment", "select 1 /*M!100000 into @x */", W::IntoVariable},
        {"after an executable comment", "select /*! 1 */ into dumpfile '/x'", W::IntoDumpfile},
        {"in a comment", "select 1 /* into outfile '/tmp/x' */", W::None},
        {"in a line comment", "select 1 -- into outfile '/tmp/x'", W::None},
        {"in a hash comment", "select 1 # @x := 1", W::None},
        {"double dash is minus without a blank", "select 1 --x into outfile '/x'", W::IntoOutfile},
        {"in a string", "select 'into outfile', \"@x := 1\"", W::None},
        {"in a backquoted name", "select `into outfile` from t", W::None},
        {"doubled quotes stay inside", "select 'it''s into outfile'", W::None},
        {"number run into the keyword", "select 1.5into outfile '/x'", W::IntoOutfile},
        {"exponent run into the keyword", "select 1e1into outfile '/x'", W::IntoOutfile},
        {"word ending in into", "select 1 as hinto, outfile from t", W::None},
        // 'a\' ends the string only without backslash escapes: code then, refused.
        {"backslash read either way", "select 'a\\' into outfile '/x' -- '", W::IntoOutfile},
        {"escaped quote in either string", "select 'a\\'', \"b\\\"\" into @x", W::IntoVariable},
        {"backquote ignores backslash", "select `a\\` into @x", W::IntoVariable},
        {"unterminated string", "select 'into outfile", W::None},
        {"unterminated comment", "select 1 /* into outfile", W::None},
        {"empty", "", W::None},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The statement is printed on failure, as the case name alone does not show its quoting.
        EXPECT_EQ(FindWritingConstruct(c.sql), c.want) << c.sql;
    }
}

TEST(FindWritingConstruct, EveryConstructHasARefusalText) {
    EXPECT_EQ(RefusalText(W::None), "");
    // This list is written by hand, so a new WritingConstruct value has to be added here to be
    // covered.
    for (W c : {W::IntoOutfile, W::IntoDumpfile, W::IntoVariable, W::Assignment}) {
        EXPECT_FALSE(RefusalText(c).empty());
    }
}

}  // namespace
}  // namespace devops::db
