/*
 * Checks the parts of the record layer that need no server: the stamping of creator and modifier,
 * the table, column and JSON names derived from a record, and the conversion between SQL date
 * texts, wall clocks and instants. The probe records exist only so that the naming rules have
 * something to work on.
 */
#include "base/model/persist/model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/model/json/json.h"
#include "base/model/mysql/sql_zone.h"
#include "base/model/persist/table.h"

namespace naming_probe {

struct DbSql : base::model::Model {
    std::uint64_t DbId = 0;
    std::int64_t Type = 0;
    std::string Sql;
};
OPS_RECORD(DbSql, (base::model::Model), (DbId, Type, Sql))

struct HTTPServer {
    int Port = 0;
};
OPS_RECORD(HTTPServer, (), (Port))

}  // namespace naming_probe

namespace {

using base::model::DateTime;
using base::model::LoginAccount;
using base::model::Model;

TEST(Model, SetBaseInfoOnNewRecordStampsCreatorAndModifier) {
    Model m;
    const LoginAccount admin{3, "admin"};
    m.SetBaseInfo(&admin);
    ASSERT_TRUE(m.CreateTime.has_value());
    // Both times must come from a single clock reading to be equal. The check for a value comes
    // first because two empty optionals would compare equal too.
    EXPECT_EQ(m.CreateTime, m.UpdateTime);
    EXPECT_EQ(m.CreatorId, 3u);
    EXPECT_EQ(m.Creator, "admin");
    EXPECT_EQ(m.ModifierId, 3u);
    EXPECT_EQ(m.Modifier, "admin");
}

TEST(Model, SetBaseInfoOnStoredRecordKeepsCreation) {
    Model m;
    // A nonzero Id is what makes the record count as stored, so SetBaseInfo touches only the
    // modifier side.
    m.Id = 9;
    m.CreatorId = 1;
    m.Creator = "first";
    DateTime created;
    created.instant = std::chrono::sys_days(std::chrono::year(2020) / 1 / 1);
    m.CreateTime = created;
    const LoginAccount ops{4, "ops"};
    m.SetBaseInfo(&ops);
    EXPECT_EQ(m.CreateTime, created);
    EXPECT_EQ(m.CreatorId, 1u);
    EXPECT_EQ(m.Creator, "first");
    EXPECT_EQ(m.ModifierId, 4u);
    EXPECT_EQ(m.Modifier, "ops");
    ASSERT_TRUE(m.UpdateTime.has_value());
    EXPECT_GT(m.UpdateTime->instant, created.instant);
}

TEST(Model, SetBaseInfoWithoutAccountChangesOnlyTimes) {
    Model m;
    m.SetBaseInfo(nullptr);
    EXPECT_TRUE(m.CreateTime.has_value());
    EXPECT_TRUE(m.UpdateTime.has_value());
    EXPECT_EQ(m.CreatorId, 0u);
    EXPECT_TRUE(m.Creator.empty());
    EXPECT_EQ(m.ModifierId, 0u);
    EXPECT_TRUE(m.Modifier.empty());
}

TEST(Model, BaseColumnsComeFirst) {
    // A new word starts at a capital, but a run of capitals stays one word: DbSql gives db_sql,
    // and HTTPServer gives http_server rather than h_t_t_p_server.
    EXPECT_EQ(base::model::TableName<naming_probe::DbSql>(), "t_db_sql");
    EXPECT_EQ(base::model::TableName<naming_probe::HTTPServer>(), "t_http_server");
    const auto& columns = base::model::ColumnsOf<naming_probe::DbSql>();
    EXPECT_EQ(columns.columns,
              (std::vector<std::string>{"id", "create_time", "creator_id", "creator", "update_time",
                                        "modifier_id", "modifier", "db_id", "type", "sql"}));
    // Field names and column names both resolve to the same zero-based position. The seven base
    // columns take 0 to 6, so the first own column, db_id, is at 7.
    EXPECT_EQ(columns.IndexOf("CreatorId"), 2);
    EXPECT_EQ(columns.IndexOf("db_id"), 7);
    EXPECT_EQ(columns.IndexOf("nothing"), -1);
}

TEST(Model, JsonKeysStartLowerCase) {
    Model m;
    m.Id = 1;
    EXPECT_EQ(base::model::ToJson(m),
              R"({"id":1,"createTime":null,"creatorId":0,"creator":"","updateTime":null,)"
              R"("modifierId":0,"modifier":""})");
}

TEST(SqlDateTime, ReadsServerTexts) {
    using namespace std::chrono;
    struct Case {
        std::string_view text;
        bool ok;
        std::optional<sys_time<microseconds>> want;
    };
    const auto day = sys_days(year(2021) / 4 / 20);
    // A fraction has one to six digits and is scaled by its place, so ".5" is 500 ms and ".000001"
    // is 1 us. A zero date parses successfully but yields no value, which differs from a text that
    // is refused.
    const Case cases[] = {
        {"2021-04-20 10:00:00", true, day + 10h},
        {"2021-04-20 10:00:00.5", true, day + 10h + 500ms},
        {"2021-04-20 10:00:00.000001", true, day + 10h + 1us},
        {"2021-04-20", true, day},
        {"0000-00-00 00:00:00", true, std::nullopt},
        {"0000-00-00", true, std::nullopt},
        {"2021-04-20 10:00", false, std::nullopt},
        {"2021-13-01 00:00:00", false, std::nullopt},
        {"2021-04-20 10:00:00.", false, std::nullopt},
        {"2021-04-20 10:00:00.1234567", false, std::nullopt},
        {"10:00:00", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<DateTime> out;
        ASSERT_EQ(base::model::ParseSqlDateTime(c.text, base::model::SqlZone::Utc, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out.has_value(), c.want.has_value());
            if (out && c.want) {
                EXPECT_EQ(out->instant, *c.want);
                EXPECT_EQ(out->offsetSeconds, 0);
            }
        }
    }
}

TEST(SqlDateTime, LocalWallClockRoundTrips) {
    const base::model::WallClock wall{2021, 7, 15, 13, 45, 30, 123456};
    const DateTime t = base::model::FromWallClock(wall, base::model::SqlZone::Local);
    const auto back = base::model::ToWallClock(t, base::model::SqlZone::Local);
    EXPECT_EQ(back.year, 2021);
    EXPECT_EQ(back.month, 7);
    EXPECT_EQ(back.day, 15);
    EXPECT_EQ(back.hour, 13);
    EXPECT_EQ(back.minute, 45);
    EXPECT_EQ(back.second, 30);
    EXPECT_EQ(back.microsecond, 123456);
    const auto utc = base::model::ToWallClock(t, base::model::SqlZone::Utc);
    // Compares times of day modulo one day, since the UTC date may differ from the local one. With
    // an offset of 7200, UTC is 11:45: 42300 + 86400 - 49500 = 79200, and the right side is 86400
    // - 7200 = 79200. The outer modulo on the right also covers zero and negative offsets.
    EXPECT_EQ((utc.hour * 3600 + utc.minute * 60 + 86400 - (13 * 3600 + 45 * 60)) % 86400,
              (86400 - t.offsetSeconds % 86400) % 86400);
}

}  // namespace
