/*
 * Checks how SnakeCase splits names into lower-case words, including runs of capitals where the
 * border between words is not visible.
 */
#include "base/utils/naming.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(SnakeCase, FollowsTheNamingRule) {
    struct Case {
        std::string_view name;
        std::string_view want;
    };
    // "ABCDef" splits before the last capital of the run, as that one begins the next word.
    // "APIURL" has no lower-case letter to mark a border, so it can split only through known
    // abbreviations. An underscore already present is not doubled.
    constexpr Case kCases[] = {
        {"Id", "id"},
        {"CreateTime", "create_time"},
        {"CreatorId", "creator_id"},
        {"ModifierId", "modifier_id"},
        {"DbId", "db_id"},
        {"DbSql", "db_sql"},
        {"Ip", "ip"},
        {"Username", "username"},
        {"Sql", "sql"},
        {"Account", "account"},
        {"ABCDef", "abc_def"},
        {"HTTPServer", "http_server"},
        {"HTTPSPort", "http_s_port"},  // HTTP is tried before HTTPS
        {"UserID", "user_id"},
        {"ID", "id"},
        {"IPAddr", "ip_addr"},
        {"UUIDValue", "uuid_value"},
        {"UIDList", "uid_list"},
        {"APIURL", "api_url"},
        {"UTF8Name", "utf8_name"},
        {"ABC", "abc"},
        {"A", "a"},
        {"aB", "a_b"},
        {"already_snake", "already_snake"},
        {"Db_Id", "db_id"},
        {"X1Y", "x1_y"},
        {"", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base::utils::SnakeCase(c.name), c.want);
    }
}

}  // namespace
