/*
 * Checks how opening the MySQL pool ends: with exit code 2 and a message on stderr when the
 * settings are missing, unusable or refused by the server, otherwise with a working pool. Each
 * test stores its settings in the fixture through useMysql and hands them to OpenMysql. The
 * failing cases run inside EXPECT_EXIT, which executes the call in a child process, so the exit
 * does not end the test run, and matches the child's stderr.
 */
#include "base/starter/open_mysql.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/config/config.h"
#include "base/model/mysql/mysql_pool.h"
#include "support/mariadb_server.h"

namespace {

// The mysql section the test opens.
class OpenMysql : public testing::Test {
  protected:
    void useMysql(std::optional<base::config::Mysql> mysql) { mysql_ = std::move(mysql); }

    // Complete settings whose only problem is the port, where the connection is expected to be
    // refused. Tests alter single fields of the copy they get.
    static base::config::Mysql unreachable() {
        base::config::Mysql mysql;
        mysql.Host = "127.0.0.1:1";
        mysql.Dbname = "ops";
        mysql.Username = "app";
        mysql.Password = "top-secret-pw";
        return mysql;
    }

    // An empty optional stands for a configuration without a mysql section.
    std::optional<base::config::Mysql> mysql_;
};

TEST_F(OpenMysql, MissingSectionStops) {
    useMysql(std::nullopt);
    EXPECT_EXIT(base::starter::OpenMysql(mysql_), testing::ExitedWithCode(2),
                "\\[PANIC\\].*未找到数据库配置信息");
}

TEST_F(OpenMysql, EmptyDatabaseNameStopsBeforeConnecting) {
    auto mysql = unreachable();
    mysql.Dbname.clear();
    useMysql(mysql);
    // One line only: no connection was announced.
    EXPECT_EXIT(base::starter::OpenMysql(mysql_), testing::ExitedWithCode(2),
                "^[^\n]*\\[PANIC\\][^\n]*未找到数据库配置信息\n$");
}

// The PANIC line keeps its text; the line after it says why, never with the password.
TEST_F(OpenMysql, FailedConnectionStopsWithItsCause) {
    auto& db = tests::support::SharedMariaDb();
    const std::string host = "127.0.0.1:" + std::to_string(db.Port());
    auto wrongPassword = db.MysqlConfig();
    wrongPassword.Password = "not-the-password";
    auto unknownDatabase = db.MysqlConfig("opsconsole_none_such");
    struct Case {
        std::string name;
        base::config::Mysql mysql;
        std::string shownHost, cause;
    };
    const Case cases[] = {
        {"refused", unreachable(), "127.0.0.1:1",
         "Can't connect .*; tcp 127.0.0.1:1: Connection refused"},
        {"access denied", wrongPassword, host, "Access denied for user 'opsconsole'"},
        {"unknown database", unknownDatabase, host, "Unknown database 'opsconsole_none_such'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useMysql(c.mysql);
        // The brackets are escaped because the text becomes part of a regular expression.
        const std::string shown = "\\[" + c.shownHost + "\\]";
        // Three lines are expected in order: the connection announcement, the PANIC line, then the
        // ERROR line with the cause. The closing newline and $ allow nothing after it.
        EXPECT_EXIT(base::starter::OpenMysql(mysql_), testing::ExitedWithCode(2),
                    "连接mysql " + shown + ".*\n.*\\[PANIC\\][^\n]* : 连接mysql失败 " + shown +
                        "\n[^\n]*\\[ERROR\\][^\n]* : mysql " + shown + ": [^\n]*" + c.cause +
                        "[^\n]*\n$");
    }
}

TEST_F(OpenMysql, InvalidOptionStopsWithoutPassword) {
    auto mysql = unreachable();
    // The message must end right after the option's name, so its value cannot follow.
    mysql.Config = "parseTime=true&password=top-secret-pw";
    useMysql(mysql);
    EXPECT_EXIT(base::starter::OpenMysql(mysql_), testing::ExitedWithCode(2),
                "mysql连接参数错误 \\[127.0.0.1:1\\]: unknown connection option \"password\"\n$");
}

TEST_F(OpenMysql, OpensPoolWithLimits) {
    auto mysql = tests::support::SharedMariaDb().MysqlConfig();
    // With no idle connections kept, Exec has to open one and drop it again, hence zero open both
    // before and after.
    mysql.MaxIdleConns = 0;
    mysql.MaxOpenConns = 1;
    useMysql(mysql);
    auto pool = base::starter::OpenMysql(mysql_);
    ASSERT_NE(pool, nullptr);
    // The version check's connection is not kept with an idle limit of 0.
    EXPECT_EQ(pool->Stats().open, 0);
    EXPECT_FALSE(pool->Exec("DO 1").has_error());
    EXPECT_EQ(pool->Stats().open, 0);
}

}  // namespace
