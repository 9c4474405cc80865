/*
 * Checks the two ways of filling ConnectOptions: MysqlOptionsFromConfig, which takes a
 * configuration section with an option string, and ParseMysqlDsn, which takes one connection text.
 * For each there is a test of accepted forms, field by field, and one of refused forms. Refusals
 * are also searched for the password, because these messages must not reveal it.
 */
#include "base/model/mysql/connect_options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using base::model::ConnectOptions;
using base::model::SqlZone;
using namespace std::chrono_literals;

// The password deliberately contains ":", "@" and "/", which separate parts in a DSN. In a section
// it is a field of its own and must arrive unchanged. Its start, "s3cret", is what the refusal
// test searches for in messages.
base::config::Mysql section(std::string host, std::string options) {
    base::config::Mysql mysql;
    mysql.Host = std::move(host);
    mysql.Config = std::move(options);
    mysql.Dbname = "ops";
    mysql.Username = "app";
    mysql.Password = "s3cret:@/pw";
    return mysql;
}

TEST(MysqlOptions, MapsTheApplicationSection) {
    ConnectOptions o;
    auto err = base::model::MysqlOptionsFromConfig(
        section("db.example:3307",
                "charset=utf8mb4&parseTime=True&loc=Local&timeout=1m30s&readTimeout=500ms"
                "&writeTimeout=0&collation=utf8mb4_unicode_ci&clientFoundRows=1"
                "&interpolateParams=false&multiStatements=false&tls=false"
                "&maxAllowedPacket=4194304"),
        o);
    ASSERT_FALSE(err.has_error()) << err.error().Message();
    EXPECT_EQ(o.host, "db.example");
    EXPECT_EQ(o.port, 3307);
    EXPECT_EQ(o.user, "app");
    EXPECT_EQ(o.password, "s3cret:@/pw");
    EXPECT_EQ(o.database, "ops");
    EXPECT_EQ(o.charset, "utf8mb4");
    EXPECT_EQ(o.collation, "utf8mb4_unicode_ci");
    EXPECT_TRUE(o.parseTime);
    EXPECT_EQ(o.zone, SqlZone::Local);
    // 1m30s adds up its parts: 60 + 30 seconds, held as 90000 milliseconds.
    EXPECT_EQ(o.connectTimeout, std::optional(std::chrono::milliseconds(90s)));
    EXPECT_EQ(o.readTimeout, std::optional(500ms));
    // A timeout of zero becomes "not set" instead of a limit of 0 ms.
    EXPECT_EQ(o.writeTimeout, std::nullopt);
    EXPECT_TRUE(o.clientFoundRows);
    EXPECT_EQ(o.maxAllowedPacket, std::optional<std::uint64_t>(4194304));
}

// A host without a port and an empty option string are both valid. The zone falls back to UTC and
// the timeouts stay unset.
TEST(MysqlOptions, DefaultsWithoutOptions) {
    ConnectOptions o;
    ASSERT_FALSE(base::model::MysqlOptionsFromConfig(section("10.0.0.5", ""), o).has_error());
    EXPECT_EQ(o.port, 3306);
    EXPECT_EQ(o.charset, "utf8mb4");
    EXPECT_EQ(o.zone, SqlZone::Utc);
    EXPECT_FALSE(o.parseTime);
    EXPECT_FALSE(o.connectTimeout || o.readTimeout || o.writeTimeout);
}

TEST(MysqlOptions, RefusesUnknownAndInvalidOptions) {
    struct Case {
        std::string_view name;
        std::string host;
        std::string options;
        std::string_view want;
    };
    // Values are percent-decoded before they are checked, so Asia%2FShanghai is reported as
    // Asia/Shanghai. A duration needs a unit: "5" is refused, although the bare "0" is accepted
    // above. Options for multiple statements and TLS are known names, but here a value other than
    // false is refused.
    const Case cases[] = {
        {"unknown name", "h:1", "charset=utf8&autocommit=1",
         "unknown connection option \"autocommit\""},
        {"password as an option", "h:1", "password=abc", "unknown connection option \"password\""},
        {"zone name", "h:1", "loc=Asia%2FShanghai",
         "invalid value \"Asia/Shanghai\" for connection option loc"},
        {"bad bool", "h:1", "parseTime=yes",
         "invalid value \"yes\" for connection option parseTime"},
        {"bad duration", "h:1", "timeout=5", "invalid value \"5\" for connection option timeout"},
        {"negative duration", "h:1", "readTimeout=-1s",
         "invalid value \"-1s\" for connection option readTimeout"},
        {"multi statements", "h:1", "multiStatements=true",
         "invalid value \"true\" for connection option multiStatements"},
        {"tls", "h:1", "tls=skip-verify",
         "invalid value \"skip-verify\" for connection option tls"},
        {"charset list", "h:1", "charset=utf8mb4,utf8",
         "invalid value \"utf8mb4,utf8\" for connection option charset"},
        {"quote in collation", "h:1", "collation=x'y",
         "invalid value \"x'y\" for connection option collation"},
        {"no value", "h:1", "parseTime", "connection option \"parseTime\" has no value"},
        {"bad port", "h:x", "", "invalid port \"x\" in address \"h:x\""},
        {"port out of range", "h:65536", "", "invalid port \"65536\" in address \"h:65536\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectOptions o;
        auto err = base::model::MysqlOptionsFromConfig(section(c.host, c.options), o);
        ASSERT_TRUE(err.has_error());
        // rfind with position 0 can match only at the start, so this tests that the message begins
        // with the wanted text; more may follow.
        EXPECT_EQ(err.error().Message().rfind(c.want, 0), 0u) << err.error().Message();
        EXPECT_EQ(err.error().Message().find("s3cret"), std::string::npos);
    }
}

TEST(MysqlDsn, ReadsTheRegisteredDatabaseForm) {
    struct Case {
        std::string_view dsn;
        std::string_view user, password, host;
        unsigned port;
        std::string_view database;
    };
    constexpr Case kCases[] = {
        {"root:pw@tcp(10.1.2.3:3306)/shop", "root", "pw", "10.1.2.3", 3306, "shop"},
        {"root:pw@(db.local:3310)/shop", "root", "pw", "db.local", 3310, "shop"},
        {"u:p:a@ss@tcp(h:1)/d", "u", "p:a@ss", "h", 1, "d"},
        {"u:@tcp(h:2)/", "u", "", "h", 2, ""},
        {"u@tcp([::1]:3306)/d", "u", "", "::1", 3306, "d"},
        {"u:p@tcp(h)/d", "u", "p", "h", 3306, "d"},
        {"u:p@tcp()/d", "u", "p", "127.0.0.1", 3306, "d"},
        {"u:p@tcp4(h:5)/d%20b", "u", "p", "h", 5, "d b"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.dsn);
        ConnectOptions o;
        auto err = base::model::ParseMysqlDsn(c.dsn, o);
        ASSERT_FALSE(err.has_error()) << err.error().Message();
        EXPECT_EQ(o.user, c.user);
        EXPECT_EQ(o.password, c.password);
        EXPECT_EQ(o.host, c.host);
        EXPECT_EQ(o.port, c.port);
        EXPECT_EQ(o.database, c.database);
        // Registered databases keep the client defaults.
        EXPECT_FALSE(o.connectTimeout || o.readTimeout || o.writeTimeout);
        EXPECT_EQ(o.charset, "utf8mb4");
        EXPECT_TRUE(o.collation.empty());
    }
}

TEST(MysqlDsn, RefusesOtherForms) {
    // In order: no slash before the database, two protocols other than TCP, an unclosed address,
    // port 0, and a parameter after the database name.
    for (std::string_view dsn :
         {"root:pw@tcp(h:1)", "u:p@unix(/run/mysqld.sock)/d", "u:p@udp(h:1)/d", "u:p@tcp(h:1/d",
          "u:p@tcp(h:0)/d", "u:p@tcp(h:1)/d?foo=bar"}) {
        SCOPED_TRACE(dsn);
        ConnectOptions o;
        auto err = base::model::ParseMysqlDsn(dsn, o);
        ASSERT_TRUE(err.has_error());
        // The password is searched for with its separators, since a bare "p" also occurs in words
        // such as "tcp".
        EXPECT_EQ(err.error().Message().find(":p@"), std::string::npos);
    }
}

}  // namespace
