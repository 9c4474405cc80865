/*
 * Provokes real failures of statements, connects and the pool, and checks how the resulting errors
 * are classified. Every test builds its options with appOptions, which points at the shared
 * MariaDB with short timeouts. Statement errors come back through a pool, while connect errors
 * come straight from MysqlConn::Connect, aimed at ports that refuse, stay silent or never answer.
 */
#include "base/model/mysql/mysql_errors.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/model/mysql/connect_options.h"
#include "base/model/mysql/missing_table.h"
#include "base/model/mysql/mysql_conn.h"
#include "base/model/mysql/mysql_pool.h"
#include "support/mariadb_server.h"
#include "support/silent_listener.h"
#include "support/test_env.h"

namespace {

using base::biz::ErrorCode;
using base::model::ConnectOptions;
using base::model::MysqlConn;
using base::model::MysqlPool;
using base::model::ResultRow;
using base::model::SqlValue;
using tests::support::SharedMariaDb;

ConnectOptions appOptions() {
    ConnectOptions options;
    auto err = base::model::MysqlOptionsFromConfig(SharedMariaDb().MysqlConfig(), options);
    EXPECT_FALSE(err.has_error()) << err.error().Message();
    // One second bounds the cases that can end only by waiting, such as the connect to
    // FullListener. It is also well above the 0.01 s statement limit used below, so the server's
    // own error 1969 arrives before the read gives up.
    options.connectTimeout = std::chrono::seconds(1);
    options.readTimeout = std::chrono::seconds(1);
    return options;
}

// A loopback listener whose queue is full: the kernel drops every further SYN, so a connect
// to it waits until the client gives up.
class FullListener {
  public:
    FullListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listener_, 0), 0);
        // No port was set, so bind let the kernel pick a free one; addr now holds it for the
        // connect below.
        EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        port_ = ntohs(addr.sin_port);
        // One connection waiting to be accepted fills a queue of length 0.
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The kernel completes this handshake without an accept, so the call returns; nothing here
        // accepts it, so the queue stays full.
        EXPECT_EQ(::connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    ~FullListener() {
        ::close(filler_);
        ::close(listener_);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    int Port() const { return port_; }

  private:
    int listener_ = -1;
    int filler_ = -1;
    int port_ = 0;
};

TEST(MysqlErrors, StatementFailuresHaveTheKindOfTheirNumber) {
    auto pool = MysqlPool::Open(appOptions());
    struct Case {
        std::string_view name;
        std::string sql;
        std::vector<SqlValue> args;
        ErrorCode kind;
        unsigned code;
    };
    // The first four rows expect a server error number and the kind that belongs to it. In the
    // last, two placeholders meet a single argument, a mismatch expected to carry code 0.
    const Case cases[] = {
        {"syntax", "SELEC 1", {}, ErrorCode::Invalid, 1064},
        {"missing table", "SELECT * FROM no_such_table", {}, ErrorCode::NotFound, 1146},
        {"unknown variable", "SELECT @@no_such_variable", {}, ErrorCode::NotFound, 1193},
        {"statement time",
         "SET STATEMENT max_statement_time = 0.01 FOR SELECT SLEEP(5)",
         {},
         ErrorCode::Timeout,
         1969},
        {"too few args", "SELECT ?, ?", {SqlValue(nullptr)}, ErrorCode::Other, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto err = pool->Query(c.sql, c.args, [](const ResultRow&) {});
        ASSERT_TRUE(err.has_error());
        EXPECT_EQ(err.error().Kind(), c.kind) << err.error().Message();
        EXPECT_EQ(err.error().Code(), c.code) << err.error().Message();
    }
    EXPECT_TRUE(base::model::IsStatementTimeout(
        pool->Query("SET STATEMENT max_statement_time = 0.01 FOR SELECT SLEEP(5)",
                    [](const ResultRow&) {})
            .error()));
}

TEST(MysqlErrors, ConnectionFailuresHaveTheKindOfTheirCause) {
    tests::support::SilentListener silent;
    FullListener full;
    struct Case {
        std::string_view name;
        int port;
        std::string password;
        ErrorCode kind;
        unsigned code;
    };
    const ConnectOptions base = appOptions();
    // 2002 stands in two rows with different kinds: a refused connect is Unavailable, while one
    // that runs into connectTimeout is Timeout. The number alone therefore does not settle the
    // kind. 2013 is expected where the connect succeeds but no greeting follows.
    const Case cases[] = {
        {"wrong password", base.port, "wrong-pw", ErrorCode::Denied, 1045},
        {"closed port", tests::support::FreePort(), base.password, ErrorCode::Unavailable, 2002},
        {"no greeting", silent.Port(), base.password, ErrorCode::Timeout, 2013},
        {"no answer to the connect", full.Port(), base.password, ErrorCode::Timeout, 2002},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectOptions options = base;
        options.port = c.port;
        options.password = c.password;
        auto conn = MysqlConn::Connect(options);
        ASSERT_TRUE(conn.has_error());
        EXPECT_EQ(conn.error().Kind(), c.kind) << conn.error().Message();
        EXPECT_EQ(conn.error().Code(), c.code) << conn.error().Message();
    }
}

TEST(MysqlErrors, AMissingTableIsToldApartFromAnotherOne) {
    auto pool = MysqlPool::Open(appOptions());
    // Reads t_account, which exists, and a table that does not.
    auto err = pool->Query("SELECT a.id FROM t_account a JOIN no_such_table n ON n.id = a.id",
                           [](const ResultRow&) {});
    ASSERT_TRUE(err.has_error());
    EXPECT_TRUE(base::model::IsNoSuchTable(err.error()));
    // The same error is asked about two names: t_account is in the statement as well, but it
    // exists, so only no_such_table may count as missing.
    EXPECT_TRUE(base::model::IsMissingTable(*pool, err.error(), "no_such_table"));
    EXPECT_FALSE(base::model::IsMissingTable(*pool, err.error(), "t_account"));
    // The table asked about is still absent, but a syntax error must not be taken for a missing
    // table.
    auto syntax = pool->Query("SELEC 1", [](const ResultRow&) {});
    EXPECT_FALSE(base::model::IsMissingTable(*pool, syntax.error(), "no_such_table"));
}

TEST(MysqlErrors, AnExhaustedPoolSaysSo) {
    auto pool = MysqlPool::Open(appOptions());
    pool->SetMaxOpenConns(1);
    pool->SetMaxWait(std::chrono::milliseconds(50));
    // Takes the one connection allowed and keeps it while Ping waits, so Ping gives up after the
    // 50 ms of SetMaxWait. Declared after pool, the lease is destroyed first.
    MysqlPool::Lease holder(*pool);
    ASSERT_FALSE(holder.Acquire().has_error());
    auto refused = pool->Ping();
    ASSERT_TRUE(refused.has_error());
    EXPECT_EQ(refused.error().Kind(), ErrorCode::Exhausted) << refused.error().Message();
}

}  // namespace
