// Opening, checking and caching the pools of registered databases (rows of t_db).
#include "devops/db/db_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/biz/biz_error.h"
#include "base/biz/failure.h"
#include "base/model/json/json.h"
#include "base/model/mysql/mysql_pool.h"
#include "devops/models/db.h"
#include "tests/devops/db/target_db.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/value_and_error.h"

namespace {

using devops::db::DbInstance;
using devops::db::DbInstances;
using tests::support::SharedMariaDb;
using tests::target::DbRow;
using tests::target::SharedTargetDb;

// Looks up registered databases by id through DbInstances and checks what is opened, cached or
// raised. The tests typically take a row that connects, bend one field, register it in the
// application database and ask for its id. Rows stay in t_db for the whole suite, but each test
// gets a new DbInstances, so no cached instance passes from one test to the next. Errors come as
// BizError when the row is missing or the connection fails, and as Failure for an unknown driver
// or network.
constexpr std::string_view kAppDb = "opsconsole_dbconsole_cache";

class DbInstanceTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        SharedTargetDb();
        SharedMariaDb().CreateDatabase(kAppDb, tests::support::Schema::Load);
    }
    void SetUp() override {
        db_ = tests::support::OpenTestAppDb(kAppDb);
        pools_ = std::make_unique<DbInstances>(*db_, base::config::Dbs{}, noSecrets_);
    }

    static std::uint64_t registerDb(const DbRow& row) {
        return SharedTargetDb().Register(kAppDb, row);
    }
    static DbRow targetRow() { return SharedTargetDb().Row(); }

    // The business error message that GetDbInstance(id) raises, or "" when it raises none.
    std::string bizErrorOf(std::uint64_t id) {
        // Catches BizError only: a Failure or other exception passes through and fails the test
        // instead of looking like an empty message.
        try {
            pools_->GetDbInstance(id);
        } catch (const base::biz::BizError& e) {
            return e.Error();
        }
        return "";
    }

    std::shared_ptr<base::model::MysqlPool> db_;
    const std::optional<devops::models::SecretBox> noSecrets_;
    std::unique_ptr<DbInstances> pools_;
};

TEST_F(DbInstanceTest, CachesOneInstancePerId) {
    const std::uint64_t id = registerDb(targetRow());
    auto first = pools_->GetDbInstance(id);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Id, id);
    EXPECT_EQ(first->Type, "mysql");
    EXPECT_EQ(first->Stats().open, 1);  // the checked connection stays as the idle one
    EXPECT_EQ(first->Stats().idle, 1);

    // Later look-ups neither read the row nor reach the server.
    SharedMariaDb().ExecAsRoot(
        "UPDATE t_db SET password = 'changed' WHERE id = " + std::to_string(id), kAppDb);
    auto second = pools_->GetDbInstance(id);
    // Compares the pointers, so an equal but newly opened instance would fail.
    EXPECT_EQ(second, first);
    // The server names an unaliased expression after its text, which is why the key is "2".
    EXPECT_EQ(base::model::ToJson(testing::ValueAndError(second->SelectData("select 2")).first),
              R"([{"2":"2"}])");

    // Close drops the entry: the next look-up opens anew, here with the changed password.
    first->Close();
    // Only the row was changed, not the account on the server. The refused login therefore proves
    // that the row was read again after Close.
    EXPECT_TRUE(bizErrorOf(id).starts_with("数据库连接失败: Error 1045 (28000)"));
}

TEST_F(DbInstanceTest, ConcurrentFirstRequestsShareOneInstance) {
    const std::uint64_t id = registerDb(targetRow());
    constexpr int kRequests = 8;
    // Sized in advance so that each thread writes an element of its own and no lock is needed.
    std::vector<std::shared_ptr<DbInstance>> got(kRequests);
    // Holds the threads until the eighth has arrived, so that the first look-ups overlap as far as
    // possible.
    std::latch start(kRequests);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRequests; ++i) {
        // i is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            got[i] = pools_->GetDbInstance(id);
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& instance : got) {
        EXPECT_EQ(instance, got[0]);
    }
    // The shared instance must also be the one left in the cache, not one that a later insert
    // replaced.
    EXPECT_EQ(pools_->GetDbInstance(id), got[0]);
}

TEST_F(DbInstanceTest, RaisesForRowsThatCannotServe) {
    DbRow closedPort = targetRow();
    closedPort.Port = tests::target::ClosedPort();
    DbRow wrongPassword = targetRow();
    wrongPassword.Password = "not-the-Password-9";
    DbRow noSchema = targetRow();
    noSchema.Database = "opsconsole_no_such_db";

    struct Case {
        std::string_view name;
        DbRow row;
        std::string_view prefix;
    };
    // The wrong schema gives 1044, access denied to the database, since the server checks the
    // user's rights on that name.
    const Case cases[] = {
        {"closed port", closedPort, "数据库连接失败: "},
        {"wrong password", wrongPassword, "数据库连接失败: Error 1045 (28000): Access denied"},
        {"unknown schema", noSchema, "数据库连接失败: Error 1044 (42000)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t id = registerDb(c.row);
        std::string message = bizErrorOf(id);
        EXPECT_TRUE(message.starts_with(c.prefix)) << message;
        // The fixed prefix alone is not enough: the cause has to follow it.
        EXPECT_GT(message.size(), c.prefix.size());
        // The message reaches the caller, so it must not carry the password of the row.
        EXPECT_EQ(message.find(c.row.Password), std::string::npos) << message;
        // Nothing was cached: once the row is right, the next request connects.
        const DbRow good = targetRow();
        // Sets all three columns that the cases bend, so one statement repairs any of them.
        SharedMariaDb().ExecAsRoot("UPDATE t_db SET port = " + std::to_string(good.Port) +
                                       ", password = " + tests::target::SqlQuote(good.Password) +
                                       ", `database` = " + tests::target::SqlQuote(good.Database) +
                                       " WHERE id = " + std::to_string(id),
                                   kAppDb);
        EXPECT_NO_THROW(pools_->GetDbInstance(id));
    }
}

TEST_F(DbInstanceTest, RaisesForUnregisteredIds) {
    const std::uint64_t last = registerDb(targetRow());
    // Far past the id registered last, so that no row matches. Id 0 must give the same message.
    EXPECT_EQ(bizErrorOf(last + 1000), "数据库信息不存在");
    EXPECT_EQ(bizErrorOf(0), "数据库信息不存在");
}

TEST_F(DbInstanceTest, OpensOnlyTheTypeMysql) {
    // The type is compared exactly: other capitals or an empty text count as an unknown driver,
    // and the message repeats the type as it was stored.
    for (std::string_view type : {"Mysql", "MYSQL", "postgres", ""}) {
        SCOPED_TRACE(type);
        DbRow row = targetRow();
        row.Type = std::string(type);
        const std::uint64_t id = registerDb(row);
        try {
            pools_->GetDbInstance(id);
            // Reached only when nothing was raised; an exception of another type leaves the loop
            // and fails the test.
            ADD_FAILURE() << "opened";
        } catch (const base::biz::Failure& e) {
            EXPECT_EQ(std::string(e.what()),
                      "sql: unknown driver \"" + std::string(type) + "\" (forgotten import?)");
        }
    }
}

TEST_F(DbInstanceTest, AnEmptyNetworkMeansTcp) {
    DbRow row = targetRow();
    row.Network = "";
    EXPECT_NO_THROW(pools_->GetDbInstance(registerDb(row)));
}

TEST_F(DbInstanceTest, AnUnknownNetworkIsAnOpenFailure) {
    DbRow row = targetRow();
    row.Network = "unix";
    // The same exception type as for an unknown driver.
    EXPECT_THROW(pools_->GetDbInstance(registerDb(row)), base::biz::Failure);
}

TEST_F(DbInstanceTest, ConnectionTextHoldsTheRecordFields) {
    devops::models::Db d;
    d.Type = "mysql";
    d.Username = "u";
    // Holds ":" and "@" on purpose: the password goes into the text unescaped, so a reader has to
    // split at the last "@" before the network.
    d.Password = "p:w@d";
    d.Network = "tcp";
    d.Host = "db.example";
    d.Port = 3307;
    d.Database = "shop";
    EXPECT_EQ(devops::db::detail::getDsn(d), "u:p:w@d@tcp(db.example:3307)/shop");
    d.Type = "Mysql";
    // A type other than the exact "mysql" gives an empty text, not an error.
    EXPECT_EQ(devops::db::detail::getDsn(d), "");
}

// At most 5 statements run at once on one database; the sixth waits for a free connection.
TEST_F(DbInstanceTest, RunsAtMostFiveStatementsAtOnce) {
    auto instance = pools_->GetDbInstance(registerDb(targetRow()));
    // A pool apart from the instance under test, so that the session holding the lock does not use
    // up one of its five connections.
    auto holder = SharedTargetDb().Pool();
    // Such locks are named server-wide, so the id keeps this one apart from others.
    auto lockName = "dbconsole_limit_" + std::to_string(instance->Id);
    ASSERT_FALSE(holder->Query("SELECT GET_LOCK('" + lockName + "', 0)", [](auto&) {}).has_error());

    // Each statement waits for the lock, then gives it back at once.
    constexpr int kStatements = 6;
    std::vector<std::string> answers(kStatements);
    std::vector<std::thread> threads;
    // The server evaluates both calls for the one row, so each statement passes the lock on as it
    // ends. The 60 s are longer than the 30 s polled below, so no statement gives up while the
    // counts are read.
    const std::string sql = "SELECT GET_LOCK('" + lockName + "', 60) AS got, RELEASE_LOCK('" +
                            lockName + "') AS released";
    for (int i = 0; i < kStatements; ++i) {
        threads.emplace_back([&, i] {
            answers[i] =
                base::model::ToJson(testing::ValueAndError(instance->SelectData(sql)).first);
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits for the full picture, five open connections and one waiter; on a timeout the loop just
    // ends and the checks below report the numbers.
    while (!(instance->Stats().open == 5 && instance->Stats().waitCount >= 1) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // These checks must not end the test early: leaving with unjoined threads would terminate the
    // process. Six statements on five connections leave exactly one waiting.
    EXPECT_EQ(instance->Stats().open, 5);
    EXPECT_EQ(instance->Stats().waitCount, 1);
    holder->Close();  // ends the idle session that holds the lock

    for (auto& t : threads) {
        t.join();
    }
    for (const auto& answer : answers) {
        EXPECT_EQ(answer, R"([{"got":"1","released":"1"}])");
    }
    // Once the burst is over, the pool may keep one idle connection and must have closed the
    // others.
    EXPECT_LE(instance->Stats().idle, 1);
}

}  // namespace
