/*
 * Drives LoadYml with small YAML texts and checks which fields of config::Config end up filled,
 * left at their defaults or refused. Most tests write a text into a temporary directory, load it,
 * then look at the optional sections of the Config or at the message of the returned error. A file
 * that cannot be read gives the system's error text alone, while content that cannot be decoded
 * gives a message with the path and the reason. The Redis section is the exception: wrong types
 * there do not fail the load.
 */
#include "base/utils/yml.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/support/test_env.h"

namespace base::utils {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory, made before the test body and deleted with its contents
// afterwards, so no config file carries over into the next test.
class LoadYmlTest : public testing::Test {
  protected:
    void SetUp() override { dir_ = tests::support::MakeTempDir("opsconsole-yml"); }
    void TearDown() override { fs::remove_all(dir_); }

    // Replaces the whole of config.yml on each call, so a loop can call it repeatedly and only the
    // last text remains. The stream is a temporary that closes at the end of its statement, so the
    // text is written out before LoadYml opens the path.
    std::string write(std::string_view text) {
        std::string path = (dir_ / "config.yml").string();
        std::ofstream(path) << text;
        return path;
    }

    fs::path dir_;
};

TEST_F(LoadYmlTest, DecodesEverySection) {
    // Two keys here must have no effect: unknown-key, and Port, which differs from port only by
    // its capital letter. The later check for 8080 rather than 9999 shows that keys are matched by
    // exact case.
    auto path = write(R"(
app:
  name: console
  version: 1.4.0
server:
  port: 8080
  model: release
  cors: true
  static:
    - relative-path: /web
      root: ./dist
  static-file:
    - relative-path: /favicon.ico
      filepath: ./dist/favicon.ico
  token-key: k3y
  known-hosts: /etc/ssh/known_hosts
  ssh-max-sessions: 4
  unknown-key: ignored
  Port: 9999
redis:
  host: 127.0.0.1
  port: 6379
mysql:
  host: 127.0.0.1:3306
  config: charset=utf8mb4&parseTime=True
  db-name: ops
  username: ops
  password: "123456"
  max-idle-conns: 10
  max-open-conns: -1
  log-mode: false
  log-zap: ""
)");
    config::Config conf;
    ASSERT_FALSE(LoadYml(path, conf).has_error());
    // A section is optional and empty when absent, so this has to be an ASSERT: the lines below
    // dereference the sections.
    ASSERT_TRUE(conf.App && conf.Server && conf.Redis && conf.Mysql);
    EXPECT_EQ(conf.App->GetAppInfo(), "[console:1.4.0]");
    const auto& s = *conf.Server;
    EXPECT_EQ(s.Port, 8080);
    EXPECT_EQ(s.Model, "release");
    EXPECT_TRUE(s.Cors);
    ASSERT_EQ(s.Static.size(), 1u);
    EXPECT_EQ(s.Static[0].RelativePath, "/web");
    EXPECT_EQ(s.Static[0].Root, "./dist");
    ASSERT_EQ(s.StaticFile.size(), 1u);
    EXPECT_EQ(s.StaticFile[0].Filepath, "./dist/favicon.ico");
    EXPECT_EQ(s.TokenKey, "k3y");
    EXPECT_EQ(s.KnownHosts, "/etc/ssh/known_hosts");
    EXPECT_EQ(s.SshMaxSessions, 4);
    const auto& m = *conf.Mysql;
    // The parts are joined as username:password@tcp(host)/db-name?config. The host value already
    // carries its port, and the quoted password stays text.
    EXPECT_EQ(m.Dsn(), "ops:123456@tcp(127.0.0.1:3306)/ops?charset=utf8mb4&parseTime=True");
    EXPECT_EQ(m.MaxIdleConns, 10);
    EXPECT_EQ(m.MaxOpenConns, -1);
}

TEST_F(LoadYmlTest, MissingSectionsAreAbsentAndDefaultsStay) {
    struct Case {
        std::string_view name, text;
    };
    // YAML has several spellings of null: a key with nothing after it, ~ and null. Each must leave
    // the section absent rather than present with default values.
    constexpr Case kCases[] = {
        {"empty file", ""},
        {"comment only", "# nothing\n"},
        {"null sections", "app:\nserver: ~\nmysql: null\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh Config per case, so that a section left by an earlier load cannot hide or fake a
        // result.
        config::Config conf;
        ASSERT_FALSE(LoadYml(write(c.text), conf).has_error());
        EXPECT_FALSE(conf.App || conf.Server || conf.Redis || conf.Mysql);
    }
    // One key is enough to make the section present; the keys that were not given keep their
    // defaults.
    config::Config conf;
    ASSERT_FALSE(LoadYml(write("server:\n  token-key: k\n"), conf).has_error());
    EXPECT_EQ(conf.Server->Port, 0);
    EXPECT_EQ(conf.Server->Model, "");
    EXPECT_FALSE(conf.Server->Cors);
    EXPECT_TRUE(conf.Server->Static.empty());
}

TEST_F(LoadYmlTest, ReadsTheRegisteredDatabaseLimits) {
    using std::chrono::milliseconds;
    config::Config conf;
    // Durations need a unit and come out in milliseconds: 2m is 2 * 60 * 1000 = 120000. A bare 0
    // is accepted, as it means the same in any unit.
    ASSERT_FALSE(LoadYml(write("dbs:\n  connect-timeout: 1500ms\n  read-timeout: 2m\n"
                               "  statement-timeout: 0\n  max-rows: 10\n"),
                         conf)
                     .has_error());
    ASSERT_TRUE(conf.Dbs);
    EXPECT_EQ(conf.Dbs->ConnectTimeout, milliseconds(1500));
    EXPECT_EQ(conf.Dbs->ReadTimeout, milliseconds(120000));
    EXPECT_EQ(conf.Dbs->StatementTimeout, milliseconds(0));
    EXPECT_EQ(conf.Dbs->PoolWait, milliseconds(10000));  // absent: the default
    EXPECT_EQ(conf.Dbs->MaxRows, 10);
    EXPECT_EQ(conf.Dbs->MaxAnswerBytes, 64 << 20);

    // One refusal per rule: a nonzero duration without a unit, a negative duration, and a word
    // where a number belongs.
    for (std::string_view bad :
         {"dbs:\n  read-timeout: 5\n", "dbs:\n  pool-wait: -1s\n", "dbs:\n  max-rows: many\n"}) {
        SCOPED_TRACE(bad);
        config::Config refused;
        EXPECT_TRUE(LoadYml(write(bad), refused).has_error());
    }
}

TEST_F(LoadYmlTest, RefusesValuesOfTheWrongType) {
    struct Case {
        std::string_view name, text, inError;
    };
    // inError holds the YAML tag of the value and its raw text, so a quoted 8080 is reported as
    // !!str and 80.5 as !!float. 9223372036854775808 is 2^63, one more than an int64 can hold.
    constexpr Case kCases[] = {
        {"double-quoted port", "server:\n  port: \"8080\"\n", "!!str `8080`"},
        {"single-quoted port", "server:\n  port: '8080'\n", "!!str `8080`"},
        {"fractional port", "server:\n  port: 80.5\n", "!!float `80.5`"},
        {"word as port", "server:\n  port: http\n", "!!str `http`"},
        {"port beyond int64", "server:\n  port: 9223372036854775808\n", "9223372036854775808"},
        {"quoted boolean", "server:\n  cors: \"true\"\n", "!!str `true`"},
        {"yes is no boolean", "server:\n  cors: yes\n", "!!str `yes`"},
        {"map as text", "app:\n  name:\n    a: b\n", "!!map"},
        {"list as section", "server:\n  - a\n", "!!seq"},
        {"scalar as static list", "server:\n  static: /web\n", "!!str `/web`"},
        {"document is a list", "- a\n- b\n", "!!seq"},
        {"quoted pool limit", "mysql:\n  max-open-conns: '1'\n", "!!str `1`"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        config::Config conf;
        auto path = write(c.text);
        auto err = LoadYml(path, conf);
        ASSERT_TRUE(err.has_error());
        // The prefix is compared with the path included, so the message must say which file was
        // refused before it says why.
        EXPECT_TRUE(err.error().Message().starts_with("无法解析 [" + path + "] -- "))
            << err.error().Message();
        EXPECT_NE(err.error().Message().find(c.inError), std::string::npos)
            << err.error().Message();
    }
}

TEST_F(LoadYmlTest, HttpLimitsHaveDefaultsAndTakeDurations) {
    config::Config conf;
    // 1m30s shows that units add up, 60 + 30 = 90 seconds, and 0x100000 that sizes may be
    // hexadecimal: 16^5 = 1048576 = 1 << 20.
    ASSERT_FALSE(LoadYml(write("http:\n  header-timeout: 1m30s\n  idle-timeout: 0\n"
                               "  max-connections: 50\n  max-body-memory: 0x100000\n"
                               "  first-byte-timeout: 2500ms\n  max-connections-per-address: 7\n"),
                         conf)
                     .has_error());
    ASSERT_TRUE(conf.Http);
    EXPECT_EQ(conf.Http->HeaderTimeout, std::chrono::seconds(90));
    EXPECT_EQ(conf.Http->IdleTimeout, std::chrono::milliseconds(0));
    EXPECT_EQ(conf.Http->MaxConnections, 50);
    EXPECT_EQ(conf.Http->MaxBodyMemory, 1 << 20);
    EXPECT_EQ(conf.Http->FirstByteTimeout, std::chrono::milliseconds(2500));
    EXPECT_EQ(conf.Http->MaxConnectionsPerAddress, 7);
    const config::Http defaults;
    EXPECT_EQ(defaults.FirstByteTimeout, std::chrono::seconds(10));
    EXPECT_EQ(defaults.MaxConnectionsPerAddress, 1000);
    // body-timeout is not in the text, so it must equal the value of a default-constructed Http.
    EXPECT_EQ(conf.Http->BodyTimeout, defaults.BodyTimeout);
    EXPECT_EQ(defaults.MaxConnections, 10000);
    EXPECT_EQ(defaults.MaxBodyMemory, 64 << 20);
    auto err = LoadYml(write("http:\n  write-timeout: soon\n"), conf);
    ASSERT_TRUE(err.has_error());
    // The message names section and key joined by a dot, which tells the operator which setting to
    // correct.
    EXPECT_NE(err.error().Message().find("http.write-timeout"), std::string::npos)
        << err.error().Message();
}

TEST_F(LoadYmlTest, AcceptsPlainScalarsOfEveryIntegerAndBooleanForm) {
    config::Config conf;
    ASSERT_FALSE(
        LoadYml(write("server:\n  port: 0x1F90\n  cors: True\n  model: 123\n"), conf).has_error());
    // 0x1F90 is 4096 + 3840 + 144 = 8080.
    EXPECT_EQ(conf.Server->Port, 8080);
    EXPECT_TRUE(conf.Server->Cors);
    EXPECT_EQ(conf.Server->Model, "123");  // any scalar is text
    // Loads into the same Config on purpose: -3 and false must replace the 8080 and true of the
    // first load.
    ASSERT_FALSE(LoadYml(write("server:\n  port: -3\n  cors: FALSE\n"), conf).has_error());
    EXPECT_EQ(conf.Server->Port, -3);
    EXPECT_FALSE(conf.Server->Cors);
}

TEST_F(LoadYmlTest, RedisSectionNeverStopsTheStart) {
    // A scalar, a list and a map with wrongly typed fields all stand in for the Redis section. The
    // server section follows in the same text, so Port being 1 proves that decoding went on past
    // the bad part.
    for (std::string_view redis : {"redis: just text\n", "redis:\n  - 1\n  - 2\n",
                                   "redis:\n  port: \"6379\"\n  db: [1]\n"}) {
        SCOPED_TRACE(redis);
        config::Config conf;
        EXPECT_FALSE(LoadYml(write(std::string(redis) + "server:\n  port: 1\n"), conf).has_error());
        EXPECT_EQ(conf.Server->Port, 1);
    }
}

TEST_F(LoadYmlTest, InvalidYamlCarriesTheReadersDescription) {
    config::Config conf;
    // The flow list is never closed, so the parser itself fails before any field is decoded.
    auto path = write("server:\n  port: [1, 2\n");
    auto err = LoadYml(path, conf);
    ASSERT_TRUE(err.has_error());
    EXPECT_TRUE(
        err.error().Message().starts_with("无法解析 [" + path + "] -- yaml-cpp: error at line"))
        << err.error().Message();
}

TEST_F(LoadYmlTest, UnreadableFileGivesTheFileReadersErrorUnchanged) {
    config::Config conf;
    auto missing = (dir_ / "missing.yml").string();
    auto err = LoadYml(missing, conf);
    ASSERT_TRUE(err.has_error());
    EXPECT_EQ(err.error().Message(), "open " + missing + ": No such file or directory");

    // A directory can be opened for reading, and only the read fails, hence "read" in this message
    // where the missing file gave "open".
    err = LoadYml(dir_.string(), conf);
    ASSERT_TRUE(err.has_error());
    EXPECT_EQ(err.error().Message(), "read " + dir_.string() + ": Is a directory");
}

}  // namespace
}  // namespace base::utils
