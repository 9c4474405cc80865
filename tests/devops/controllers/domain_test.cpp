// Domain functions of the console called directly with their services over the real MariaDB,
// without a server process: what they store and answer, not how HTTP carries it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ctx/req_ctx.h"
#include "base/model/json/json.h"
#include "base/model/mysql/mysql_pool.h"
#include "base/webx/http.h"
#include "devops/controllers/account.h"
#include "devops/controllers/db.h"
#include "devops/initialize/console_services.h"
#include "tests/devops/db/target_db.h"
#include "tests/support/mariadb_server.h"

namespace {

using devops::controllers::Services;
using devops::initialize::ConsoleServices;
using tests::support::SharedMariaDb;

// The console's own tables live here for the whole suite. The other three are target schemas that
// the hint tests create, fill and register as databases to look into.
constexpr std::string_view kAppDb = "opsconsole_domain";
constexpr std::string_view kHintsDb = "opsconsole_domain_hints";
constexpr std::string_view kHintsOtherDb = "opsconsole_domain_hints_other";
constexpr std::string_view kHintsViewsDb = "opsconsole_domain_hints_views";

// One request as a route hands it to a domain function: path parameters, body and caller.
class DirectRequest {
  public:
    // Wires the request, the router context and the caller together by pointer, so an instance has
    // to stay where it was built. The method is GET even for functions that save, since no route
    // is matched here.
    DirectRequest(std::vector<std::pair<std::string, std::string>> params, std::string body = {},
                  base::model::LoginAccount caller = {7, "alice"}) {
        req_.method = "GET";
        req_.body = std::move(body);
        router_.Params = std::move(params);
        rc_.Req = &req_;
        rc_.Caller = std::move(caller);
    }
    DirectRequest& WithQuery(std::string rawQuery) {
        req_.rawQuery = std::move(rawQuery);
        return *this;
    }
    base::ctx::ReqCtx& Ctx() { return rc_; }
    // Only the data the function left in the context, without the code and msg around it that an
    // HTTP answer has.
    std::string Answer() const { return base::model::ToJson(rc_.ResData); }

  private:
    base::webx::HttpRequest req_;
    base::webx::HttpResponse resp_;
    // The order of these members matters: the router context is built from the request and
    // response, and the request context from the router's address, so each has to exist before the
    // next.
    base::webx::RouterCtx router_{req_, resp_};
    base::ctx::ReqCtx rc_{&router_};
};

// The application database with the console's tables, and the services over it.
class DomainTest : public testing::Test {
  protected:
    // Runs once for the suite, so rows written by one test are still there for the next. Tests
    // therefore filter by the ids they registered or clear their tables first.
    static void SetUpTestSuite() {
        SharedMariaDb().CreateDatabase(kAppDb, tests::support::Schema::Load);
    }
    void SetUp() override {
        appDb_ = tests::support::OpenTestAppDb(kAppDb);
        // The domain functions are called directly: no route, so no pipeline runs.
        services_ =
            std::make_unique<ConsoleServices>(*appDb_, settings_, base::config::Dbs{},
                                              base::ctx::Pipeline{}, ConsoleServices::Audit::Off);
    }

    const Services& services() const { return services_->Services(); }
    static void exec(const std::string& sql) { SharedMariaDb().ExecAsRoot(sql, kAppDb); }
    static std::vector<tests::support::SqlRow> query(const std::string& sql) {
        return SharedMariaDb().QueryAsRoot(sql, kAppDb);
    }
    // A t_db row for a database of the shared server, reached as the application's user.
    static std::uint64_t registerDb(std::string_view database) {
        // The returned id is what the tests pass as the dbId path parameter. Registering the same
        // schema twice has to give two ids, which the SaveSql test builds on.
        tests::target::DbRow row;
        row.Host = SharedMariaDb().Host();
        row.Port = SharedMariaDb().Port();
        row.Username = SharedMariaDb().User();
        row.Password = SharedMariaDb().Password();
        row.Database = std::string(database);
        return tests::target::SharedTargetDb().Register(kAppDb, row);
    }

    // Declared before the services, which are built from the pool and the settings, so that both
    // are still alive when the services are destroyed.
    std::shared_ptr<base::model::MysqlPool> appDb_;
    base::config::Server settings_;
    std::unique_ptr<ConsoleServices> services_;
};

TEST_F(DomainTest, HintTablesMapsEachTableToItsOwnColumns) {
    // Names an underscore pattern would confuse, a comment with brackets, a table without
    // comments, and one whose name needs quoting; tables come in byte order of their names.
    SharedMariaDb().CreateDatabase(kHintsDb, tests::support::Schema::None);
    // Read as a LIKE pattern, t_a would also match tXa and mix their columns. The doubled backtick
    // is the quoted form of a single one, so the last table is named we`ird.
    SharedMariaDb().ExecAsRoot(
        "CREATE TABLE t_a (id INT COMMENT '编号', `note` TEXT COMMENT 'free [text]');"
        "CREATE TABLE tXa (other INT);"
        "CREATE TABLE `we``ird` (k INT COMMENT 'k')",
        kHintsDb);
    DirectRequest request({{"dbId", std::to_string(registerDb(kHintsDb))}});
    devops::controllers::HintTables(request.Ctx(), services());
    // 'X' is 0x58 and '_' is 0x5F, so tXa comes before t_a. A column without a comment is its bare
    // name, one with a comment gets it in brackets, and brackets inside the comment stay as they
    // are.
    EXPECT_EQ(request.Answer(),
              R"j({"tXa":["other"],"t_a":["id [编号]","note [free [text]]"],"we`ird":["k [k]"]})j");
}

TEST_F(DomainTest, HintTablesNamesOnlyTheSchemasOwnTablesAndViews) {
    // A table of the same name in another schema lends it no columns; a view lists its own.
    SharedMariaDb().CreateDatabase(kHintsOtherDb, tests::support::Schema::None);
    // If columns were collected by table name alone, "stranger" would turn up under t_a in the
    // second case below.
    SharedMariaDb().ExecAsRoot("CREATE TABLE t_a (stranger INT COMMENT 'elsewhere')",
                               kHintsOtherDb);
    struct Case {
        std::string_view name, tables, want;
    };
    // The view selects b before id, and its hints follow that order rather than the table's. Its
    // id column still shows the comment of the column it comes from.
    constexpr Case kCases[] = {
        {"empty schema", "", "{}"},
        {"tables and a view",
         "CREATE TABLE t_a (id INT COMMENT '编号', b INT);"
         "CREATE TABLE t_b (id INT);"
         "CREATE VIEW v_a AS SELECT b, id FROM t_a",
         R"j({"t_a":["id [编号]","b"],"t_b":["id"],"v_a":["b","id [编号]"]})j"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The same schema name is set up afresh for each case, so a case sees only its own tables.
        SharedMariaDb().CreateDatabase(kHintsViewsDb, tests::support::Schema::None);
        if (!c.tables.empty()) {
            SharedMariaDb().ExecAsRoot(std::string(c.tables), kHintsViewsDb);
        }
        DirectRequest request({{"dbId", std::to_string(registerDb(kHintsViewsDb))}});
        devops::controllers::HintTables(request.Ctx(), services());
        EXPECT_EQ(request.Answer(), c.want);
    }
}

// Saved text is kept per registration and user. Both registrations point at the same schema, so
// only the id of the t_db row can tell them apart.
TEST_F(DomainTest, SaveSqlInsertsOncePerUserAndDatabaseThenUpdates) {
    const std::uint64_t first = registerDb(tests::target::SharedTargetDb().Database());
    const std::uint64_t second = registerDb(tests::target::SharedTargetDb().Database());
    const base::model::LoginAccount alice{7, "alice"};
    const base::model::LoginAccount bob{8, "bob"};
    struct Save {
        std::uint64_t db;
        base::model::LoginAccount caller;
        std::string_view sql;
    };
    // Six saves end as three rows: a2 replaces a1 and b2 replaces b1 under first, and a4 replaces
    // a3 under second. Mixing users and databases between the saves shows that an update touches
    // only its own row.
    const Save saves[] = {
        {first, alice, "a1"},  {first, alice, "a2"}, {first, bob, "b1"},
        {second, alice, "a3"}, {first, bob, "b2"},   {second, alice, "a4"},
    };
    for (const auto& s : saves) {
        SCOPED_TRACE(s.sql);
        DirectRequest request({{"dbId", std::to_string(s.db)}},
                              R"({"sql":")" + std::string(s.sql) + R"(","type":1})", s.caller);
        devops::controllers::SaveSql(request.Ctx(), services());
    }
    const std::string ids = std::to_string(first) + "," + std::to_string(second);
    // Ordering by id lists the rows as they were first inserted: alice and then bob under first,
    // then alice under second.
    auto rows = query("SELECT db_id, creator_id, `sql` FROM t_db_sql WHERE db_id IN (" + ids +
                      ") ORDER BY id");
    using Row = tests::support::SqlRow;
    const std::vector<Row> want = {
        Row{std::to_string(first), "7", "a2"},
        Row{std::to_string(first), "8", "b2"},
        Row{std::to_string(second), "7", "a4"},
    };
    EXPECT_EQ(rows, want);

    // Alice has text under both registrations, so a4 rather than a2 shows that reading also goes
    // by database.
    DirectRequest read({{"dbId", std::to_string(second)}}, {}, alice);
    devops::controllers::GetSql(read.Ctx(), services());
    EXPECT_NE(read.Answer().find(R"("sql":"a4")"), std::string::npos) << read.Answer();
}

TEST_F(DomainTest, AccountListPagesTheJoinedRowsWithTheirTotal) {
    // Both tables are emptied first because the total counts everything in them. The ids are given
    // explicitly so that the roles can refer to them; account 2 gets no role and must still be
    // listed.
    exec(
        "DELETE FROM t_role; DELETE FROM t_account;"
        "INSERT INTO t_account (id, username, password) VALUES (1, 'a', 'x'), (2, 'b', 'x'), "
        "(3, 'c', 'x');"
        "INSERT INTO t_role (name, account_id) VALUES ('r1', 1), ('r2', 1), ('r3', 3)");
    struct Case {
        std::int64_t pageNum, pageSize;
        std::size_t rows;
    };
    // Four joined rows: a twice, b and c once.
    const Case cases[] = {{1, 10, 4}, {1, 3, 3}, {2, 3, 1}, {3, 3, 0}, {2, 2, 2}};
    std::vector<std::string> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pageNum) + "/" + std::to_string(c.pageSize));
        // With three rows a page, page 1 holds three, page 2 the one left over, and page 3 starts
        // at offset 6, past the end, and is empty.
        auto page = devops::controllers::ListAccount(*appDb_, {c.pageNum, c.pageSize});
        // Counts joined rows, not the three accounts, and stays 4 even for the page that has no
        // rows.
        EXPECT_EQ(page.Total, 4);
        const std::string json = base::model::ToJson(page);
        std::size_t rows = 0;
        // Counts rows by their username key in the JSON, one for each row, and moves on by one
        // character after a match so the same key is not found again.
        for (auto at = json.find(R"("username")"); at != std::string::npos;
             at = json.find(R"("username")", at + 1)) {
            ++rows;
        }
        EXPECT_EQ(rows, c.rows) << json;
    }
    exec("DELETE FROM t_role; DELETE FROM t_account");
    // With no accounts the list is an empty array, not null.
    EXPECT_EQ(base::model::ToJson(devops::controllers::ListAccount(*appDb_, {1, 10})),
              R"({"total":0,"list":[]})");
}

}  // namespace
