/*
 * Runs the machine list and the look-up by id against a real MariaDB server. The suite creates its
 * database once, and each test opens its own pool and starts with an empty t_machine, so tests
 * that need rows insert them first. The list goes through the controller and is compared as JSON,
 * while the look-up is checked field by field.
 */
#include "devops/models/machine.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "base/model/json/json.h"
#include "base/model/mysql/mysql_pool.h"
#include "devops/controllers/machine.h"
#include "support/mariadb_server.h"

namespace devops::models {
namespace {

using tests::support::SharedMariaDb;

constexpr std::string_view kDb = "opsconsole_machine_model";

class MachineModelTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        SharedMariaDb().CreateDatabase(kDb, tests::support::Schema::Load);
    }
    void SetUp() override {
        db_ = tests::support::OpenTestAppDb(kDb);
        SharedMariaDb().ExecAsRoot("DELETE FROM t_machine", kDb);
    }

    std::shared_ptr<base::model::MysqlPool> db_;

    // The ids are fixed because the tests name rows by them. Each password contains "secret", so
    // one search of the JSON finds a leak from any row, and row 3 has NULL in the columns that may
    // lack a value.
    static void insertRows() {
        SharedMariaDb().ExecAsRoot(
            "INSERT INTO t_machine (id, create_time, creator_id, creator, name, ip, username, "
            "password, port) VALUES "
            "(1, '2024-01-02 03:04:05', 1, 'admin', 'a', '10.0.0.1', 'u1', 'secret1', 22),"
            "(2, '2024-01-03 03:04:05', 1, 'admin', 'b', '10.0.0.2', 'u2', 'secret2', 2222),"
            "(3, NULL, NULL, NULL, 'c', '10.0.0.3', 'u3', 'secret3', NULL)",
            kDb);
    }
};

TEST_F(MachineModelTest, EmptyTableGivesTotalZero) {
    EXPECT_EQ(
        base::model::ToJson(controllers::GetMachineList(*db_, {.PageNum = 1, .PageSize = 10})),
        R"({"total":0,"list":[]})");
}

// MariaDB puts NULL last in descending order, so row 3 coming first, without a create_time, shows
// that the order does not follow that column alone.
TEST_F(MachineModelTest, ListIsNewestFirstWithoutPasswords) {
    insertRows();
    std::string json =
        base::model::ToJson(controllers::GetMachineList(*db_, {.PageNum = 1, .PageSize = 2}));
    EXPECT_EQ(json.find("secret"), std::string::npos) << json;
    EXPECT_EQ(json.find("password"), std::string::npos) << json;
    auto page = boost::json::parse(json).as_object();
    EXPECT_EQ(page.at("total").as_int64(), 3);
    const auto& list = page.at("list").as_array();
    ASSERT_EQ(list.size(), 2u);
    // The whole object is compared, which fixes the key names and their order and shows that NULL
    // columns appear as null instead of being left out.
    EXPECT_EQ(boost::json::serialize(list[0]),
              R"({"id":3,"name":"c","username":"u3","ip":"10.0.0.3","port":null,)"
              R"("createTime":null,"creator":null,"creatorId":null})");
    EXPECT_EQ(list[1].as_object().at("id").as_int64(), 2);
    EXPECT_EQ(list[1].as_object().at("port").as_int64(), 2222);
    EXPECT_TRUE(list[1].as_object().at("createTime").is_string());

    // Three rows in pages of two leave one row, the oldest, for page 2.
    auto last = boost::json::parse(
        base::model::ToJson(controllers::GetMachineList(*db_, {.PageNum = 2, .PageSize = 2})));
    ASSERT_EQ(last.at("list").as_array().size(), 1u);
    EXPECT_EQ(last.at("list").as_array()[0].at("id").as_int64(), 1);
}

TEST_F(MachineModelTest, GetMachineByIdReadsTheRow) {
    insertRows();
    auto m = GetMachineById(*db_, 2);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Id, 2u);
    EXPECT_EQ(m->Name, "b");
    EXPECT_EQ(m->Ip, "10.0.0.2");
    EXPECT_EQ(m->Username, "u2");
    EXPECT_EQ(m->Password, "secret2");
    EXPECT_EQ(m->Port, 2222);
    // The struct carries the password for the code that needs it, but its JSON form must not.
    EXPECT_EQ(base::model::ToJson(*m).find("secret2"), std::string::npos);
    EXPECT_FALSE(GetMachineById(*db_, 99));
    EXPECT_FALSE(GetMachineById(*db_, 0));
}

}  // namespace
}  // namespace devops::models
