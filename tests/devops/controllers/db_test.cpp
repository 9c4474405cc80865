// The database console's endpoints through the real server process, a real MariaDB as the
// application database and a registered database on it.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx/token.h"
#include "tests/devops/controllers/request_text.h"
#include "tests/devops/db/target_db.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"
#include "tests/support/test_token.h"

namespace {

using tests::controllers::UrlEscape;
using tests::support::HttpAnswer;
using tests::support::ServerConfig;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;
using tests::target::DbRow;
using tests::target::SharedTargetDb;

// The application's schema for these tests, holding registrations (t_db) and saved texts
// (t_db_sql). The tables that the console queries live in the target database.
constexpr std::string_view kAppDb = "opsconsole_dbconsole_http";
constexpr std::string_view kTokenKey = "dbconsole-test-token-key-4b1d2e";

ServerProcess& server() {
    // Runs once, on the first call. The target and the application schema are prepared before the
    // process starts, and all tests then share that process along with the rows they leave behind.
    static std::unique_ptr<ServerProcess> process = [] {
        SharedTargetDb();
        SharedMariaDb().CreateDatabase(kAppDb, tests::support::Schema::Load);
        ServerConfig config;
        config.Mysql = SharedMariaDb().MysqlConfig(kAppDb);
        config.TokenKey = std::string(kTokenKey);
        // Pins the server's time zone, so that a stored time appears unchanged with a Z in
        // answers: 2000-01-02 03:04:05 becomes 2000-01-02T03:04:05Z.
        config.Environment = {"TZ=UTC"};
        return std::make_unique<ServerProcess>(config);
    }();
    return *process;
}

// The id and name in the token are what the server records for a saved text: user 7, alice, shows
// up as creator_id 7 and creator "alice".
std::string tokenOf(std::uint64_t uid, std::string_view name) {
    return tests::support::TestToken(uid, name, kTokenKey);
}

// Made once and kept for the life of the process, so the reference stays valid and can serve as
// the default argument of the helpers below.
const std::string& aliceToken() {
    static const std::string token = tokenOf(7, "alice");
    return token;
}

// Returns the whole answer for tests that need the HTTP status. get() and post() go through here
// and pass on just the body. Calls act as alice unless another token is given.
HttpAnswer fetch(std::string_view method, const std::string& target, std::string_view body = {},
                 const std::string& token = aliceToken()) {
    return server().Fetch(method, target, body, {{"Authorization", token}});
}

std::string get(const std::string& target, const std::string& token = aliceToken()) {
    return fetch("GET", target, {}, token).Body;
}

std::string post(const std::string& target, std::string_view body,
                 const std::string& token = aliceToken()) {
    return fetch("POST", target, body, token).Body;
}

// The message is inserted as it is, so it must need no JSON escaping.
std::string bizError(std::string_view msg) {
    return R"j({"code":400,"msg":")j" + std::string(msg) + R"j(","data":null})j";
}

// data must already be JSON text: success("null") ends in "data":null, while success("[]") holds
// an empty list.
std::string success(std::string_view data) {
    return R"j({"code":200,"msg":"success","data":)j" + std::string(data) + "}";
}

std::uint64_t registerDb(const DbRow& row) { return SharedTargetDb().Register(kAppDb, row); }

// rest has to bring its own leading slash, as in api(5, "/sql"), which gives /api/dbs/5/sql.
std::string api(std::uint64_t id, std::string_view rest) {
    return "/api/dbs/" + std::to_string(id) + std::string(rest);
}

std::string selectPath(std::uint64_t id, std::string_view sql) {
    return api(id, "/select?selectSql=" + UrlEscape(sql));
}

// Reads the application's tables directly, past the server, to check what was really stored. A
// field is optional and empty for SQL NULL, so callers dereference it only where a value must
// exist.
std::vector<tests::support::SqlRow> appQuery(const std::string& sql) {
    return SharedMariaDb().QueryAsRoot(sql, kAppDb);
}

class DbConsoleTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The server must come first, because starting it also creates the schema into which the
        // next line inserts.
        server();
        targetId_ = registerDb(SharedTargetDb().Row());
    }
    // One registration shared by tests that only read from the target. Tests that save texts
    // register a row of their own, so that saved texts of different tests do not mix.
    static std::uint64_t targetId_;
};
std::uint64_t DbConsoleTest::targetId_ = 0;

TEST_F(DbConsoleTest, ListsRegisteredDatabasesNewestFirst) {
    // With the shared row and the bare one below, at least 13 rows exist. That is more than the 10
    // that one page holds by default, so the total and the page length must differ.
    for (int i = 0; i < 11; ++i) {
        registerDb(SharedTargetDb().Row());
    }
    // Sets nothing but the name, so every other column that the list shows is null. As the latest
    // insert it also has the highest id and must come first.
    SharedMariaDb().ExecAsRoot("INSERT INTO t_db (name) VALUES ('bare')", kAppDb);
    // The expected total is read from the table, since other tests add rows to it and may have run
    // before.
    const auto total = std::stoll(*appQuery("SELECT count(*) FROM t_db").at(0).at(0));
    const auto newest = *appQuery("SELECT max(id) FROM t_db").at(0).at(0);

    auto answer = boost::json::parse(get("/api/dbs")).as_object();
    ASSERT_EQ(answer.at("code"), 200);
    const auto& data = answer.at("data").as_object();
    EXPECT_EQ(data.at("total"), total);
    const auto& list = data.at("list").as_array();
    ASSERT_EQ(list.size(), 10u);
    // Comparing serialized text also checks the order of the members and that absent values appear
    // as null and are not dropped.
    EXPECT_EQ(boost::json::serialize(list[0]),
              R"j({"id":)j" + newest +
                  R"j(,"name":"bare","host":null,"port":null,"type":null,"database":null,)j"
                  R"j("createTime":null,"creator":null,"creatorId":null})j");
    // Starts at 1 because the first entry is the bare row. The other nine come from the loop above
    // and have all their columns filled.
    for (std::size_t i = 1; i < list.size(); ++i) {
        const auto& row = list[i].as_object();
        EXPECT_LT(row.at("id").as_int64(), list[i - 1].at("id").as_int64());
        EXPECT_EQ(row.size(), 9u);  // no username, password or network
        EXPECT_EQ(row.at("type"), "mysql");
        EXPECT_EQ(row.at("creator"), "admin");
        EXPECT_TRUE(row.at("createTime").as_string().ends_with("Z"));
    }

    auto second = boost::json::parse(get("/api/dbs?pageNum=2&pageSize=3")).as_object();
    const auto& page = second.at("data").at("list").as_array();
    ASSERT_EQ(page.size(), 3u);
    // With three rows a page, page 1 holds indexes 0 to 2, so page 2 has to begin with index 3 of
    // the full list.
    EXPECT_EQ(page[0].at("id"), list[3].at("id"));
}

TEST_F(DbConsoleTest, SelectAnswersRowsAsText) {
    EXPECT_EQ(
        get(selectPath(targetId_,
                       "SELECT id, c_decimal, c_datetime6, c_varchar, c_blob FROM all_types "
                       "ORDER BY id")),
        success(R"j([{"id":"1","c_decimal":"12345678.91",)j"
                R"j("c_datetime6":"2021-04-20 10:00:00.123456","c_varchar":"汉字 text",)j"
                R"j("c_blob":"\ufffd\u0000\ufffdA"},)j"
                R"j({"id":"2","c_decimal":"","c_datetime6":"","c_varchar":"","c_blob":""}])j"));
}

TEST_F(DbConsoleTest, SelectTableKeepsEveryColumnInOrderAndNullApart) {
    // The columns are chosen to be awkward: id occurs twice, two names look like numbers and are
    // out of order, and a NULL stands beside an empty string. The table answer keeps all five. The
    // map answer has one id holding the later value "2", and shows the NULL as "". The two rows of
    // all_types make the result appear twice.
    const std::string sql =
        "SELECT 1 AS id, 'x' AS `2`, NULL AS `1`, '' AS e, 2 AS id FROM all_types ORDER BY id";
    EXPECT_EQ(get(api(targetId_, "/select-table?selectSql=" + UrlEscape(sql))),
              success(R"j({"columns":["id","2","1","e","id"],)j"
                      R"j("rows":[["1","x",null,"","2"],["1","x",null,"","2"]]})j"));
    // The map answer of the same query stays as it was.
    EXPECT_EQ(get(selectPath(targetId_, sql)),
              success(R"j([{"id":"2","2":"x","1":"","e":""},{"id":"2","2":"x","1":"","e":""}])j"));
    // Without rows the column list is empty as well, so a client cannot learn the names from an
    // empty result.
    EXPECT_EQ(get(api(targetId_, "/select-table?selectSql=" +
                                     UrlEscape("SELECT id FROM all_types WHERE id < 0"))),
              success(R"j({"columns":[],"rows":[]})j"));
    EXPECT_EQ(get(api(targetId_, "/select-table?selectSql=" + UrlEscape("delete from all_types"))),
              bizError("查询失败: 该sql非查询语句"));
}

TEST_F(DbConsoleTest, SelectWithALongInListReachesTheDatabase) {
    // Grows from "1" by three characters a step: 4667 steps give 1 + 14001 = 14002 characters, and
    // escaping the blanks makes the URL longer still. The repeated value still matches a single
    // row, so the expected answer stays small.
    std::string list = "1";
    while (list.size() < 14000) {
        list += ", 1";
    }
    EXPECT_EQ(get(selectPath(targetId_, "SELECT id FROM all_types WHERE id IN (" + list + ")")),
              success(R"j([{"id":"1"}])j"));
}

TEST_F(DbConsoleTest, SelectTrimsAndAcceptsOnlyQueries) {
    const std::string base = api(targetId_, "/select");
    struct Case {
        std::string name, query, want;
    };
    // Blanks (%20) and line feeds (%0A) are trimmed at both ends, but a tab (%09) or a carriage
    // return (%0D) is not and hides the word select from the check. In the carriage return case
    // the line feed behind it stays too, as trimming stops at the first other character. The check
    // wants lower case, so "Select" is refused.
    const Case cases[] = {
        {"spaces and line feeds trimmed", "?selectSql=%20%0Aselect%201%20AS%20a%0A%20",
         success(R"j([{"a":"1"}])j")},
        {"raw plus is a blank", "?selectSql=select+2+AS+b", success(R"j([{"b":"2"}])j")},
        {"no rows", "?selectSql=" + UrlEscape("select id from all_types where id < 0"),
         success("[]")},
        {"only blanks", "?selectSql=%20%0A%20%0A", bizError("selectSql不能为空")},
        {"absent", "", bizError("selectSql不能为空")},
        {"tab first", "?selectSql=%09select%201", bizError("查询失败: 该sql非查询语句")},
        {"carriage return first", "?selectSql=%0D%0Aselect%201",
         bizError("查询失败: 该sql非查询语句")},
        {"mixed case", "?selectSql=Select%201", bizError("查询失败: 该sql非查询语句")},
        {"not a query", "?selectSql=" + UrlEscape("delete from all_types"),
         bizError("查询失败: 该sql非查询语句")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(get(base + c.query), c.want);
    }
    // The text begins with select and passes the console's own check. The database then rejects
    // the second statement as a syntax error, 1064, so one request cannot run two statements.
    std::string second = get(selectPath(targetId_, "select 1; select 2"));
    EXPECT_TRUE(second.starts_with(R"j({"code":400,"msg":"查询失败: Error 1064 (42000): )j"))
        << second;
}

TEST_F(DbConsoleTest, EveryRouteChecksTheDbId) {
    // The distance of 1000 keeps the id unused even though other tests register more rows in the
    // same table.
    const std::uint64_t unregistered = registerDb(SharedTargetDb().Row()) + 1000;
    struct Route {
        std::string_view method, rest;
        std::string_view body;
        std::string_view unregisteredMsg;  // "" when the route answers success with null
    };
    // The routes differ for an unknown id. Saving has a slightly different message, and reading
    // the saved text answers null, because having no saved text is not an error there.
    constexpr Route kRoutes[] = {
        {"GET", "/select?selectSql=select%201", "", "数据库信息不存在"},
        {"GET", "/select-table?selectSql=select%201", "", "数据库信息不存在"},
        {"GET", "/t-metadata", "", "数据库信息不存在"},
        {"GET", "/c-metadata?tableName=all_types", "", "数据库信息不存在"},
        {"GET", "/hint-tables", "", "数据库信息不存在"},
        {"POST", "/sql", R"j({"sql":"select 1","type":1})j", "该数据库信息不存在"},
        {"GET", "/sql", "", ""},
    };
    for (const auto& r : kRoutes) {
        // None of these is a positive number. The last is one below the smallest 64-bit signed
        // integer, so it checks that an underflow is refused like any other negative value.
        for (std::string_view id : {"0", "-3", "abc", "+0", "-9223372036854775809"}) {
            SCOPED_TRACE(std::string(r.method) + " " + std::string(id) + std::string(r.rest));
            EXPECT_EQ(
                fetch(r.method, "/api/dbs/" + std::string(id) + std::string(r.rest), r.body).Body,
                bizError("dbId错误"));
        }
        // Twenty nines exceed the 64-bit range, yet they are treated as an id that is not
        // registered and not as a malformed one. A leading plus sign is accepted, so "+n" means
        // the same as n.
        for (std::string id : {std::to_string(unregistered), std::string("99999999999999999999"),
                               std::string("+") + std::to_string(unregistered)}) {
            SCOPED_TRACE(std::string(r.method) + " " + id + std::string(r.rest));
            EXPECT_EQ(fetch(r.method, "/api/dbs/" + id + std::string(r.rest), r.body).Body,
                      r.unregisteredMsg.empty() ? success("null") : bizError(r.unregisteredMsg));
        }
    }
}

TEST_F(DbConsoleTest, AnswersTableAndColumnMetadata) {
    auto tables = boost::json::parse(get(api(targetId_, "/t-metadata"))).at("data").as_array();
    ASSERT_EQ(tables.size(), 3u);
    for (const auto& t : tables) {
        if (t.at("tableName") == "v_names") {
            // The database has no engine and no creation time for a view. Such NULLs are answered
            // as empty strings, so these members are always text.
            EXPECT_EQ(boost::json::serialize(t),
                      R"j({"tableName":"v_names","engine":"","tableComment":"VIEW",)j"
                      R"j("createTime":""})j");
        }
    }

    // A view's columns keep the comments of the columns they show.
    auto columns =
        boost::json::parse(get(api(targetId_, "/c-metadata?tableName=v_names"))).at("data");
    // The view's columns have an empty columnKey, although id is described as a primary key in its
    // comment: the view passes on the comment but not the key.
    EXPECT_EQ(boost::json::serialize(columns),
              R"j([{"columnName":"id","columnType":"int(11)","columnComment":"主键",)j"
              R"j("columnKey":"","extra":""},)j"
              R"j({"columnName":"c_varchar","columnType":"varchar(64)","columnComment":"名称",)j"
              R"j("columnKey":"","extra":""}])j");
    // A table that does not exist gives an empty list and no error, whereas an empty name and a
    // missing parameter are both refused.
    EXPECT_EQ(get(api(targetId_, "/c-metadata?tableName=no_such")), success("[]"));
    EXPECT_EQ(get(api(targetId_, "/c-metadata?tableName=")), bizError("tableName不能为空"));
    EXPECT_EQ(get(api(targetId_, "/c-metadata")), bizError("tableName不能为空"));
}

TEST_F(DbConsoleTest, HintsListColumnsWithComments) {
    // The answer maps each table or view to its columns in order. A comment is added in brackets
    // after the name, as in "id [主键]", and a column without one is listed by its name alone.
    EXPECT_EQ(get(api(targetId_, "/hint-tables")),
              success(R"j({"all_types":["id [主键]","c_tinyint","c_int","c_bigint_u","c_decimal",)j"
                      R"j("c_float","c_double","c_date","c_datetime","c_datetime6","c_timestamp",)j"
                      R"j("c_time","c_char","c_varchar [名称]","c_blob"],)j"
                      R"j("empty_table":["k"],"v_names":["id [主键]","c_varchar [名称]"]})j"));

    // A database without tables gives an empty object for the hints but an empty list for the
    // table metadata, so both keep their usual JSON type.
    DbRow empty = SharedTargetDb().Row();
    empty.Database = SharedTargetDb().EmptyDatabase();
    const std::uint64_t emptyId = registerDb(empty);
    EXPECT_EQ(get(api(emptyId, "/hint-tables")), success("{}"));
    EXPECT_EQ(get(api(emptyId, "/t-metadata")), success("[]"));
}

TEST_F(DbConsoleTest, UnreachableDatabasesAnswerConnectionFailure) {
    DbRow closed = SharedTargetDb().Row();
    closed.Port = tests::target::ClosedPort();
    DbRow wrongPassword = SharedTargetDb().Row();
    wrongPassword.Password = "Wrong-Secret-42";
    // A closed port fails before any login and a wrong password during it. Both must give the same
    // kind of answer on each route.
    for (const DbRow& row : {closed, wrongPassword}) {
        const std::uint64_t id = registerDb(row);
        for (std::string_view rest : {"/select?selectSql=select%201", "/t-metadata",
                                      "/c-metadata?tableName=t", "/hint-tables"}) {
            SCOPED_TRACE(std::to_string(row.Port) + std::string(rest));
            std::string body = get(api(id, rest));
            // Only the prefix is fixed, because the detail after it depends on which of the two
            // failures occurred.
            EXPECT_TRUE(body.starts_with(R"j({"code":400,"msg":"数据库连接失败: )j")) << body;
        }
    }
    // A row of another type cannot be opened: a server error, logged without the password.
    DbRow other = SharedTargetDb().Row();
    // The type is compared with its case, so "Mysql" is not the known "mysql".
    other.Type = "Mysql";
    other.Password = "Other-Secret-43";
    EXPECT_EQ(get(api(registerDb(other), "/t-metadata")),
              R"j({"code":500,"msg":"server error","data":null})j");
    // Waiting for this line ensures that the log copied next already contains the last failure.
    // Without it the password searches could pass simply because the log was read too early.
    EXPECT_TRUE(server().WaitForStderr("sql: unknown driver \"Mysql\""));
    const std::string log = server().Stderr();
    EXPECT_EQ(log.find("Wrong-Secret-42"), std::string::npos);
    EXPECT_EQ(log.find("Other-Secret-43"), std::string::npos);
    // The correct password was used by the row with the closed port, so it is looked for as well.
    EXPECT_EQ(log.find(SharedTargetDb().Password()), std::string::npos);
}

TEST_F(DbConsoleTest, LogsQueriesAndSaves) {
    EXPECT_EQ(get(selectPath(targetId_, "  select 3 AS logged\n")),
              success(R"j([{"logged":"3"}])j"));
    EXPECT_TRUE(server().WaitForStderr(R"j(执行数据库查询语句 ->)j"));
    // The logged statement is the trimmed one: the leading blanks and the final line feed of the
    // request are gone.
    EXPECT_TRUE(server().WaitForStderr(R"j(--> "select 3 AS logged")j"));

    const std::uint64_t id = registerDb(SharedTargetDb().Row());
    EXPECT_EQ(post(api(id, "/sql"), R"j({"sql":"select <1>","type":1})j"), success("null"));
    EXPECT_TRUE(server().WaitForStderr(R"j(--> {"Sql":"select \u003c1\u003e","Type":1})j"));
    EXPECT_TRUE(server().WaitForStderr("保存sql内容 ->"));
}

TEST_F(DbConsoleTest, SavingTwiceUpdatesOneRow) {
    const std::uint64_t id = registerDb(SharedTargetDb().Row());
    EXPECT_EQ(get(api(id, "/sql")), success("null"));
    EXPECT_EQ(post(api(id, "/sql"), R"j({"sql":"select 1","type":1})j"), success("null"));
    // Moves both times far into the past. The next save must then change update_time visibly and
    // leave create_time alone, without the test having to wait for the clock.
    SharedMariaDb().ExecAsRoot(
        "UPDATE t_db_sql SET create_time = '2000-01-02 03:04:05', "
        "update_time = '2000-01-02 03:04:05' WHERE db_id = " +
            std::to_string(id),
        kAppDb);
    // Sent with capital member names, which are accepted like the lower-case ones, and by the same
    // user id under another name. The row is found by the id, so the new name must not lead to a
    // second row.
    EXPECT_EQ(post(api(id, "/sql"), R"j({"Sql":"select 2","Type":1})j", tokenOf(7, "alice2")),
              success("null"));
    // An empty text leaves the stored one.
    EXPECT_EQ(post(api(id, "/sql"), R"j({"sql":"","type":1})j"), success("null"));

    auto rows = appQuery(
        "SELECT id, creator_id, creator, modifier, type, `sql`, create_time, "
        "update_time > '2000-01-02 03:04:05' FROM t_db_sql WHERE db_id = " +
        std::to_string(id));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], "7");
    EXPECT_EQ(rows[0][2], "alice");
    // The modifier is still "alice" although the last saves with text came from "alice2": an
    // update does not replace the stored name.
    EXPECT_EQ(rows[0][3], "alice");
    EXPECT_EQ(rows[0][4], "1");
    EXPECT_EQ(rows[0][5], "select 2");
    EXPECT_EQ(rows[0][6], "2000-01-02 03:04:05");
    // The database evaluates the comparison, and "1" means true: the save moved update_time on
    // from the date set above.
    EXPECT_EQ(rows[0][7], "1");

    auto saved = boost::json::parse(get(api(id, "/sql"))).at("data").as_object();
    EXPECT_EQ(saved.at("id"), std::stoll(*rows[0][0]));
    // Answered in ISO form with a Z. It equals the stored text because the server runs with
    // TZ=UTC.
    EXPECT_EQ(saved.at("createTime"), "2000-01-02T03:04:05Z");
    EXPECT_EQ(saved.at("creatorId"), 7);
    EXPECT_EQ(saved.at("db_id"), id);
    EXPECT_EQ(saved.at("type"), 1);
    EXPECT_EQ(saved.at("sql"), "select 2");
    std::vector<std::string> keys;
    // Boost.JSON keeps members in the order in which they were parsed, so this collects the order
    // of the answer and the comparison below checks it along with the names.
    for (const auto& kv : saved) {
        keys.emplace_back(kv.key());
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "createTime", "creatorId", "creator", "updateTime",
                                        "modifierId", "modifier", "db_id", "type", "sql"}));
}

TEST_F(DbConsoleTest, KindsOtherThanOneAreNeverFetched) {
    // Kind 0 with no row yet inserts a row of kind 0; kind 2 stores its own row.
    const std::uint64_t id = registerDb(SharedTargetDb().Row());
    // The body has no type, which counts as 0.
    EXPECT_EQ(post(api(id, "/sql"), R"j({"sql":"zero"})j"), success("null"));
    EXPECT_EQ(post(api(id, "/sql"), R"j({"sql":"two","type":2})j"), success("null"));
    // Two texts are stored by now, but neither is of kind 1, the one that this route reads.
    EXPECT_EQ(get(api(id, "/sql")), success("null"));
    auto kinds = appQuery("SELECT type, `sql` FROM t_db_sql WHERE db_id = " + std::to_string(id) +
                          " ORDER BY id");
    ASSERT_EQ(kinds.size(), 2u);
    EXPECT_EQ(kinds[0][0], "0");
    EXPECT_EQ(kinds[1][0], "2");

    // Kind 0 updates the caller's oldest row of the database, whatever its kind.
    const std::uint64_t other = registerDb(SharedTargetDb().Row());
    EXPECT_EQ(post(api(other, "/sql"), R"j({"sql":"a","type":2})j"), success("null"));
    EXPECT_EQ(post(api(other, "/sql"), R"j({"sql":"b","type":1})j"), success("null"));
    // Two rows exist here, "a" of kind 2 and then "b" of kind 1. Saving "c" as kind 0 puts its
    // text into the older row, which keeps its kind, so the result is (2, "c") and (1, "b").
    EXPECT_EQ(post(api(other, "/sql"), R"j({"sql":"c","type":0})j"), success("null"));
    auto rows = appQuery("SELECT type, `sql` FROM t_db_sql WHERE db_id = " + std::to_string(other) +
                         " ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "2");
    EXPECT_EQ(rows[0][1], "c");
    EXPECT_EQ(rows[1][1], "b");
}

TEST_F(DbConsoleTest, UsersSeeOnlyTheirOwnTexts) {
    const std::uint64_t id = registerDb(SharedTargetDb().Row());
    const std::string bob = tokenOf(8, "bob");
    // The apostrophe also checks that the text is stored as data and does not break the SQL
    // statement.
    EXPECT_EQ(post(api(id, "/sql"), R"j({"sql":"bob's","type":1})j", bob), success("null"));
    EXPECT_EQ(get(api(id, "/sql")), success("null"));
    auto mine = boost::json::parse(get(api(id, "/sql"), bob)).at("data");
    EXPECT_EQ(mine.at("sql"), "bob's");

    // Now both users have a text of kind 1 for the same database. Reading both afterwards shows
    // that alice's save made a row of her own and did not overwrite bob's.
    EXPECT_EQ(post(api(id, "/sql"), R"j({"sql":"alice's","type":1})j"), success("null"));
    EXPECT_EQ(boost::json::parse(get(api(id, "/sql"))).at("data").at("sql"), "alice's");
    EXPECT_EQ(boost::json::parse(get(api(id, "/sql"), bob)).at("data").at("sql"), "bob's");
}

TEST_F(DbConsoleTest, SaveRefusesBodiesThatDoNotDecode) {
    // The type is a string where a number is expected, so the body fails to decode. This is
    // answered with HTTP status 400, not just with a code in the JSON, and the decoder's message
    // is not compared.
    auto answer = fetch("POST", api(targetId_, "/sql"), R"j({"sql":"x","type":"1"})j");
    EXPECT_EQ(answer.Status, 400);
    EXPECT_TRUE(answer.Body.starts_with(R"j({"code":400,"msg":")j")) << answer.Body;
    // Decoding comes before the id.
    EXPECT_EQ(fetch("POST", "/api/dbs/0/sql", "").Body, bizError("EOF"));
}

TEST_F(DbConsoleTest, EveryRouteNeedsAToken) {
    // The empty entry stands for the list route, /api/dbs, which has no id in its path.
    for (std::string rest :
         {std::string(""), api(targetId_, "/select?selectSql=select%201"),
          api(targetId_, "/select-table?selectSql=select%201"), api(targetId_, "/sql")}) {
        SCOPED_TRACE(rest);
        std::string target = rest.empty() ? "/api/dbs" : rest;
        // Calls the server directly, because get() would add alice's token.
        EXPECT_EQ(server().Fetch("GET", target).Body,
                  R"j({"code":501,"msg":"token error","data":null})j");
    }
}

}  // namespace
