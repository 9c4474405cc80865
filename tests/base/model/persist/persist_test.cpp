/*
 * Runs the persistence functions against a real MariaDB server and checks both what they return
 * and what ends up in the table. The fixture recreates the schema per suite, and empties the table
 * and opens a new pool per test; root queries look at the rows without going through the code
 * under test. Single-record functions report failure in their result, while the paging functions
 * throw base::biz::Failure. A derived fixture adds five rows for the paging tests, which cover
 * pages built from a condition record and pages built from SQL text.
 */
#include "base/model/persist/persist.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/biz/failure.h"
#include "base/model/json/json.h"
#include "base/model/mysql/mysql_pool.h"
#include "support/mariadb_server.h"

namespace probe {

using base::model::DateTime;

// A persisted record with the field kinds the domain records use; `Sql` is a reserved word.
struct PersistProbe : base::model::Model {
    std::string Name;
    std::int64_t Type = 0;
    std::string Sql;
    // The smallest integer type in C++ is a character type, so it has to be bound and read as a
    // number; the round trip test uses -128 for this.
    std::int8_t Status = 0;
    // Optional, so that a stored 0 and a NULL stay distinct.
    std::optional<std::int64_t> Maybe;
};
OPS_RECORD(PersistProbe, (base::model::Model), (Name, Type, Sql, Status, Maybe))

// A list row: every field optional.
struct ProbeVO {
    std::optional<std::int64_t> Id;
    std::optional<std::string> Name;
    std::optional<DateTime> CreateTime;
    std::optional<std::string> Creator;
    std::optional<std::int64_t> CreatorId;
};
// The order given here is the order of the select list that GetPage sends, which StatementsAsSent
// compares literally.
OPS_RECORD(ProbeVO, (), (Id, Name, CreateTime, Creator, CreatorId))

// A list row that shows the creation time as text.
struct ProbeTextVO {
    std::optional<std::int64_t> Id;
    std::optional<std::string> CreateTime;
};
OPS_RECORD(ProbeTextVO, (), (Id, CreateTime))

// A list row with a column the table does not have.
struct BrokenVO {
    std::optional<std::int64_t> Id;
    std::optional<std::string> NoSuchColumn;
};
// NoSuchColumn makes the page statement fail while the count over the same table still succeeds.
OPS_RECORD(BrokenVO, (), (Id, NoSuchColumn))

// A record whose table does not exist.
struct MissingTable : base::model::Model {
    std::string Name;
};
OPS_RECORD(MissingTable, (base::model::Model), (Name))

}  // namespace probe

namespace {

using base::model::DateTime;
using base::model::PageParam;
using base::model::PageResult;
using base::model::SqlValue;
using probe::PersistProbe;
using probe::ProbeVO;
using tests::support::SharedMariaDb;

constexpr std::string_view kDatabase = "opsconsole_persist";

// Shared fixture: one table in its own database, emptied before each test, with a pool that lives
// for one test.
class Persist : public testing::Test {
  protected:
    // GoogleTest calls this once per suite, and PersistPage inherits it, so it runs again for that
    // suite. The plain CREATE TABLE therefore relies on CreateDatabase leaving an empty database.
    static void SetUpTestSuite() {
        auto& db = SharedMariaDb();
        db.CreateDatabase(kDatabase, tests::support::Schema::None);
        // The column names must match those derived from PersistProbe and its base. The name
        // column holds only 16 characters, which the tests use to provoke a failing write with 17.
        db.ExecAsRoot(
            "CREATE TABLE t_persist_probe ("
            " id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,"
            " create_time DATETIME NULL, creator_id BIGINT UNSIGNED NULL, creator VARCHAR(64) NULL,"
            " update_time DATETIME NULL, modifier_id BIGINT UNSIGNED NULL,"
            " modifier VARCHAR(64) NULL, name VARCHAR(16) NULL, type BIGINT NULL, `sql` TEXT NULL,"
            " status TINYINT NULL, maybe BIGINT NULL)",
            kDatabase);
    }

    void SetUp() override {
        // TRUNCATE also resets the AUTO_INCREMENT counter, so ids start again at 1 in each test.
        SharedMariaDb().ExecAsRoot("TRUNCATE TABLE t_persist_probe", kDatabase);
        db_ = tests::support::OpenTestAppDb(kDatabase);
    }

    void TearDown() override { db_.reset(); }

    // Reads as root on a path separate from db_, so a fault in the tested reading code cannot hide
    // a fault in the writing code.
    static std::vector<tests::support::SqlRow> rootQuery(const std::string& sql) {
        return SharedMariaDb().QueryAsRoot(sql, kDatabase);
    }

    // The application database of the test, over kDatabase.
    static inline std::shared_ptr<base::model::MysqlPool> db_;

    // Stores a probe and returns the id that Insert wrote back into it. SetBaseInfo is not called,
    // so the times of these rows are NULL. The check is an EXPECT because ASSERT macros need a
    // function that returns void.
    static std::uint64_t insert(std::string name, std::int64_t type = 0) {
        PersistProbe p;
        p.Name = std::move(name);
        p.Type = type;
        p.Sql = "select 1";
        EXPECT_FALSE(base::model::Insert(*db_, p).has_error());
        return p.Id;
    }
};

// Drops the fraction, as the DATETIME columns do, and keeps the offset, so that a time from the
// clock can be compared with one read back.
DateTime truncatedToSeconds(DateTime t) {
    t.instant = std::chrono::floor<std::chrono::seconds>(t.instant);
    return t;
}

TEST_F(Persist, InsertThenGetByIdRoundTrips) {
    const base::model::LoginAccount admin{7, "admin"};
    PersistProbe p;
    p.Name = "alpha";
    p.Type = -3;
    // Quotes, backticks and a question mark in a value must arrive unchanged and must not be taken
    // for a placeholder.
    p.Sql = "SELECT `x` FROM t WHERE a = '?'";
    p.Status = -128;
    // Zero inside the optional must come back as 0, not as an empty optional.
    p.Maybe = 0;
    p.SetBaseInfo(&admin);
    ASSERT_FALSE(base::model::Insert(*db_, p).has_error());
    ASSERT_NE(p.Id, 0u);

    PersistProbe got;
    auto err = base::model::GetById(*db_, got, p.Id);
    ASSERT_FALSE(err.has_error()) << err.error().Message();
    EXPECT_EQ(got.Id, p.Id);
    EXPECT_EQ(got.Name, "alpha");
    EXPECT_EQ(got.Type, -3);
    EXPECT_EQ(got.Sql, p.Sql);
    EXPECT_EQ(got.Status, -128);
    EXPECT_EQ(got.Maybe, std::optional<std::int64_t>(0));
    EXPECT_EQ(got.CreatorId, 7u);
    EXPECT_EQ(got.Creator, "admin");
    EXPECT_EQ(got.ModifierId, 7u);
    ASSERT_TRUE(got.CreateTime.has_value());
    // DATETIME keeps whole seconds; the zone is the pool's (loc=Local).
    EXPECT_EQ(*got.CreateTime, truncatedToSeconds(*p.CreateTime));
    // SetBaseInfo stamps both times with the same instant on a new record, so they remain equal
    // after losing their fractions.
    EXPECT_EQ(got.UpdateTime, got.CreateTime);
}

TEST_F(Persist, InsertWritesZeroValuesAndNulls) {
    PersistProbe p;
    ASSERT_FALSE(base::model::Insert(*db_, p).has_error());
    // Insert writes every field, unlike UpdateById: empty text and 0 are stored as such, and only
    // empty optionals become NULL. IS NULL gives "1" for those two columns.
    auto rows = rootQuery(
        "SELECT name, type, `sql`, creator_id, create_time IS NULL, maybe IS NULL "
        "FROM t_persist_probe WHERE id = " +
        std::to_string(p.Id));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (tests::support::SqlRow{"", "0", "", "0", "1", "1"}));
}

TEST_F(Persist, FailedInsertLeavesNoRow) {
    PersistProbe p;
    p.Name = std::string(17, 'n');  // longer than the column: refused in strict mode
    auto err = base::model::Insert(*db_, p);
    ASSERT_TRUE(err.has_error());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the server's wording after the codes is left open.
    EXPECT_EQ(err.error().Message().rfind("Error 1406 (22001): ", 0), 0u) << err.error().Message();
    // The id is filled in only after a successful insert.
    EXPECT_EQ(p.Id, 0u);
    EXPECT_EQ(rootQuery("SELECT COUNT(*) FROM t_persist_probe")[0][0], "0");
}

TEST_F(Persist, GetByIdWithoutRowIsNotFoundAndLeavesModel) {
    PersistProbe p;
    p.Name = "kept";
    auto err = base::model::GetById(*db_, p, 12345);
    ASSERT_TRUE(err.has_error());
    EXPECT_TRUE(err.error().IsNotFound());
    EXPECT_EQ(p.Name, "kept");
    EXPECT_EQ(p.Id, 0u);
}

TEST_F(Persist, SelectedColumnsOverwriteOnlyTheirFields) {
    const auto id = insert("beta", 4);
    PersistProbe p;
    // Values set before the read show that columns outside the selection leave their fields alone.
    p.Type = 99;
    p.Creator = "untouched";
    // Field names, column names and other text are all accepted.
    auto err = base::model::GetById(*db_, p, id, {"Id", "name", "sql"});
    ASSERT_FALSE(err.has_error()) << err.error().Message();
    EXPECT_EQ(p.Id, id);
    EXPECT_EQ(p.Name, "beta");
    EXPECT_EQ(p.Sql, "select 1");
    EXPECT_EQ(p.Type, 99);
    EXPECT_EQ(p.Creator, "untouched");
}

TEST_F(Persist, GetByFindsSmallestMatchingId) {
    insert("x", 1);
    const auto second = insert("y", 2);
    insert("y", 3);
    const auto fourth = insert("y", 2);
    (void)fourth;

    // The nonzero fields of the record form the condition. Type is 0 here and so does not take
    // part, which leaves three rows named "y"; the one with the smallest id wins.
    PersistProbe byName;
    byName.Name = "y";
    ASSERT_FALSE(base::model::GetBy(*db_, byName).has_error());
    EXPECT_EQ(byName.Id, second);

    PersistProbe byTwo;
    byTwo.Name = "y";
    byTwo.Type = 2;
    ASSERT_FALSE(base::model::GetBy(*db_, byTwo, {"Id"}).has_error());
    EXPECT_EQ(byTwo.Id, second);
    EXPECT_TRUE(byTwo.Sql.empty());  // not selected

    // A record with only zero fields sets no condition, so the first row of the table is returned.
    PersistProbe any;
    ASSERT_FALSE(base::model::GetBy(*db_, any).has_error());
    EXPECT_EQ(any.Name, "x");

    PersistProbe none;
    none.Name = "y";
    none.Type = 42;
    auto err = base::model::GetBy(*db_, none);
    ASSERT_TRUE(err.has_error());
    EXPECT_TRUE(err.error().IsNotFound());
    // A miss leaves the record as passed, including the fields that served as condition.
    EXPECT_EQ(none.Id, 0u);
    EXPECT_EQ(none.Name, "y");
    EXPECT_EQ(none.Type, 42);
}

TEST_F(Persist, GetByComparesValuesAsBoundParameters) {
    insert("o'brien");
    PersistProbe p;
    // Pasted into the statement between quotes, this text would make the condition true for every
    // row. As a bound value it is merely a name that no row has.
    p.Name = "' OR '1'='1";
    EXPECT_TRUE(base::model::GetBy(*db_, p).has_error());
    // The failed read left p unchanged, so Name is still the only condition.
    p.Name = "o'brien";
    EXPECT_FALSE(base::model::GetBy(*db_, p).has_error());
}

TEST_F(Persist, UpdateByIdWritesOnlyNonZeroFields) {
    const base::model::LoginAccount admin{1, "admin"};
    const base::model::LoginAccount ops{2, "ops"};
    PersistProbe p;
    p.Name = "gamma";
    p.Type = 1;
    p.Sql = "old";
    p.SetBaseInfo(&admin);
    ASSERT_FALSE(base::model::Insert(*db_, p).has_error());

    PersistProbe change;
    change.Id = p.Id;
    change.Type = 5;
    change.Sql = "";  // zero: the stored text stays
    // The record has an id, so only the modifier fields and UpdateTime are set. The creation
    // fields stay zero and are skipped by the update, which is why the stored creator survives.
    change.SetBaseInfo(&ops);
    ASSERT_FALSE(base::model::UpdateById(*db_, change).has_error());

    PersistProbe got;
    ASSERT_FALSE(base::model::GetById(*db_, got, p.Id).has_error());
    EXPECT_EQ(got.Name, "gamma");
    EXPECT_EQ(got.Type, 5);
    EXPECT_EQ(got.Sql, "old");
    EXPECT_EQ(got.Creator, "admin");
    EXPECT_EQ(got.CreatorId, 1u);
    EXPECT_EQ(got.Modifier, "ops");
    EXPECT_EQ(got.ModifierId, 2u);
    EXPECT_EQ(got.CreateTime,
              p.CreateTime ? std::optional(truncatedToSeconds(*p.CreateTime)) : std::nullopt);
}

TEST_F(Persist, UpdateByIdRefusesZeroIdAndKeepsRowOnFailure) {
    const auto id = insert("delta", 1);
    // Without an id there is no row to address, so the update is refused; the final query shows
    // that "delta" kept its name.
    PersistProbe noId;
    noId.Name = "everyone";
    EXPECT_TRUE(base::model::UpdateById(*db_, noId).has_error());

    PersistProbe tooLong;
    tooLong.Id = id;
    // Type alone would be a valid change. It must not be stored either when the name in the same
    // statement is refused.
    tooLong.Type = 8;
    tooLong.Name = std::string(17, 'n');
    EXPECT_TRUE(base::model::UpdateById(*db_, tooLong).has_error());
    EXPECT_EQ(rootQuery("SELECT GROUP_CONCAT(name, ':', type) FROM t_persist_probe")[0][0],
              "delta:1");
}

// Adds five rows, "row1" to "row5", to the emptied table. Odd rows have type 1 and even rows type
// 0, so a filter on type 1 matches three.
class PersistPage : public Persist {
  protected:
    void SetUp() override {
        Persist::SetUp();
        for (int i = 1; i <= 5; ++i) {
            ids_.push_back(insert("row" + std::to_string(i), i % 2));
        }
    }

    // Returns the ids of one page in list order and passes the total out by reference. A row
    // without an id shows up as -1, so it cannot go unnoticed in a comparison.
    std::vector<std::int64_t> pageIds(const PageParam& param, const PersistProbe& condition,
                                      std::int64_t& total,
                                      const std::vector<std::string>& orderBy = {}) {
        std::vector<ProbeVO> list;
        PageResult page = base::model::GetPage(*db_, param, condition, list, orderBy);
        total = page.Total;
        std::vector<std::int64_t> out;
        for (const auto& vo : list) {
            out.push_back(vo.Id.value_or(-1));
        }
        return out;
    }

    std::vector<std::uint64_t> ids_;
};

TEST_F(PersistPage, PagesByParam) {
    using Ids = std::vector<std::int64_t>;
    // Takes the one-based row number used in the names, so id(5) is the id of "row5".
    auto id = [&](int n) { return static_cast<std::int64_t>(ids_[n - 1]); };
    struct Case {
        std::string_view name;
        PageParam param;
        Ids want;
    };
    // Without an explicit order the newest id comes first. The offset is (page - 1) * size, so
    // page 3 of size 2 skips four rows and leaves one. An offset that is not positive skips
    // nothing, and a size that is not positive sets no limit. For {0, -2} the offset is (0 - 1) *
    // -2 = 2, so rows 5 and 4 are skipped and the rest is listed.
    const Case cases[] = {
        {"first page", {1, 2}, {id(5), id(4)}},
        {"second page", {2, 2}, {id(3), id(2)}},
        {"last partial page", {3, 2}, {id(1)}},
        {"past the end", {4, 2}, {}},
        {"size 0 is everything", {1, 0}, {id(5), id(4), id(3), id(2), id(1)}},
        {"page 0 is the first page", {0, 2}, {id(5), id(4)}},
        {"negative page is the first page", {-3, 2}, {id(5), id(4)}},
        {"negative size with offset", {0, -2}, {id(3), id(2), id(1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t total = -1;
        EXPECT_EQ(pageIds(c.param, PersistProbe{}, total), c.want);
        // The total counts all matching rows, whatever page was asked for, even past the end.
        EXPECT_EQ(total, 5);
    }
}

TEST_F(PersistPage, FiltersByNonZeroFieldsAndOrders) {
    PersistProbe odd;
    odd.Type = 1;
    std::int64_t total = 0;
    auto got = pageIds({1, 10}, odd, total, {"name asc"});
    EXPECT_EQ(total, 3);
    EXPECT_EQ(got, (std::vector<std::int64_t>{static_cast<std::int64_t>(ids_[0]),
                                              static_cast<std::int64_t>(ids_[2]),
                                              static_cast<std::int64_t>(ids_[4])}));
}

TEST_F(PersistPage, EmptyListConditionCountsWholeTable) {
    std::vector<ProbeVO> list;
    // This overload takes a list of condition records; an empty list sets no condition.
    PageResult page =
        base::model::GetPage(*db_, PageParam{1, 10}, std::vector<PersistProbe>{}, list);
    EXPECT_EQ(page.Total, 5);
    EXPECT_EQ(list.size(), 5u);
    // The page carries the rows in a type-erased holder as well as in `list`, so the exact vector
    // type must be named to get them back.
    ASSERT_NE(page.List.As<std::vector<ProbeVO>>(), nullptr);
    EXPECT_EQ(page.List.As<std::vector<ProbeVO>>()->size(), 5u);
    EXPECT_EQ(list[0].Name, std::optional<std::string>("row5"));
    EXPECT_TRUE(list[0].CreateTime == std::nullopt);
}

TEST_F(PersistPage, NoMatchGivesZeroAndEmptyList) {
    PersistProbe none;
    none.Name = "nothing";
    // The list starts with one element to show that GetPage replaces its content rather than
    // appending to it.
    std::vector<ProbeVO> list(1);
    PageResult page = base::model::GetPage(*db_, PageParam{1, 10}, none, list);
    EXPECT_EQ(page.Total, 0);
    EXPECT_EQ(base::model::ToJson(page), R"({"total":0,"list":[]})");
}

TEST_F(PersistPage, PastTheEndListsNothing) {
    // Page 9 of size 10 skips 80 rows. GetPage empties the list here, whereas GetPageBySql leaves
    // it as passed.
    std::vector<ProbeVO> list(2);
    PageResult page = base::model::GetPage(*db_, PageParam{9, 10}, PersistProbe{}, list);
    EXPECT_EQ(base::model::ToJson(page), R"({"total":5,"list":[]})");
    EXPECT_TRUE(list.empty());
}

// A failing statement is a server error, never an empty or partial page.
TEST_F(PersistPage, FailuresRaise) {
    // The count fails: no table.
    std::vector<ProbeVO> untouched(1);
    untouched[0].Name = "sentinel";
    EXPECT_THROW(base::model::GetPage(*db_, PageParam{}, probe::MissingTable{}, untouched),
                 base::biz::Failure);
    ASSERT_EQ(untouched.size(), 1u);

    // The page fails: a column the table lacks.
    std::vector<probe::BrokenVO> broken(1);
    broken[0].Id = 77;
    // The count succeeds on the existing table, so this failure comes from the second statement.
    // The list must still hold what the caller put in.
    EXPECT_THROW(base::model::GetPage(*db_, PageParam{}, PersistProbe{}, broken),
                 base::biz::Failure);
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_EQ(broken[0].Id, 77);
}

TEST_F(PersistPage, PagesBySql) {
    // Three rows have type 1, so page 2 of size 2 holds only "row5". The join finds no partner at
    // id + 100, so 'Role.Name' is NULL; were that column matched to Name, it would wipe out the
    // name read before it.
    const std::string sql =
        "SELECT p.id, p.name, p.create_time, r.name AS 'Role.Name' FROM t_persist_probe p "
        "LEFT JOIN t_persist_probe r ON r.id = p.id + 100 WHERE p.type = ? ORDER BY p.id";
    std::vector<ProbeVO> list;
    // The extra value is left unused.
    PageResult page = base::model::GetPageBySql(
        *db_, sql, PageParam{2, 2}, list, {SqlValue(std::int64_t{1}), SqlValue(std::int64_t{9})});
    EXPECT_EQ(page.Total, 3);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Id, static_cast<std::int64_t>(ids_[4]));
    EXPECT_EQ(list[0].Name, std::optional<std::string>("row5"));
    EXPECT_EQ(list[0].Creator, std::nullopt);  // not selected
}

TEST_F(PersistPage, PageBySqlPastTheEndLeavesListAsPassed) {
    // An empty page does not touch the list, so a caller that reuses one must clear it first.
    std::vector<ProbeVO> list(1);
    list[0].Name = "sentinel";
    PageResult page = base::model::GetPageBySql(*db_, "SELECT id, name FROM t_persist_probe",
                                                PageParam{3, 10}, list);
    EXPECT_EQ(page.Total, 5);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Name, std::optional<std::string>("sentinel"));
}

// Only the select list after "SELECT " is counted over, not an earlier copy of its text.
TEST_F(PersistPage, PageBySqlCountsOverTheSelectList) {
    std::vector<ProbeVO> list;
    PageResult page = base::model::GetPageBySql(*db_, "/* id */ SELECT id FROM t_persist_probe",
                                                PageParam{1, 2}, list);
    EXPECT_EQ(page.Total, 5);
    EXPECT_EQ(list.size(), 2u);
}

// A page number below 1 reads the first page and a negative size every row, as GetPage does;
// MySQL would refuse the negative numbers in "LIMIT offset, count".
TEST_F(PersistPage, PageBySqlOutOfRangeParamsStillAnswer) {
    // Here size 0 gives no rows, while GetPage takes it as no limit. For {2, -4} the page number
    // has no effect: all five rows are returned.
    const struct {
        PageParam param;
        std::size_t rows;
    } cases[] = {{{0, 2}, 2}, {{-3, 2}, 2}, {{1, -1}, 5}, {{2, -4}, 5}, {{1, 0}, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.param.PageNum << "," << c.param.PageSize);
        std::vector<ProbeVO> list;
        PageResult page = base::model::GetPageBySql(
            *db_, "SELECT id, name FROM t_persist_probe ORDER BY id", c.param, list);
        EXPECT_EQ(page.Total, 5);
        EXPECT_EQ(list.size(), c.rows);
    }
}

TEST_F(PersistPage, PageBySqlCountFailureRaises) {
    std::vector<ProbeVO> list;
    EXPECT_THROW(
        base::model::GetPageBySql(*db_, "SELECT id FROM no_such_table", PageParam{1, 10}, list),
        base::biz::Failure);
}

TEST_F(PersistPage, PageBySqlNeedsSelectAndFrom) {
    std::vector<ProbeVO> list;
    // In turn: lower-case keywords, no FROM, no SELECT and no select list. The first text is valid
    // SQL for the server, so its refusal comes from GetPageBySql, which looks for the keywords in
    // upper case to build the count.
    for (std::string_view sql : {"select id from t_persist_probe", "SELECT id, name",
                                 "SHOW TABLES FROM x", "SELECT FROM t_persist_probe"}) {
        SCOPED_TRACE(sql);
        EXPECT_THROW(base::model::GetPageBySql(*db_, sql, PageParam{}, list), base::biz::Failure);
    }
}

// The statements as the server receives them, from its general log.
TEST_F(PersistPage, StatementsAsSent) {
    auto& db = SharedMariaDb();
    // The log goes to a table so that it can be queried, and is emptied before logging starts. The
    // rows of SetUp were inserted earlier and do not appear in it.
    db.ExecAsRoot("SET GLOBAL log_output = 'TABLE'; TRUNCATE mysql.general_log", "mysql");
    db.ExecAsRoot("SET GLOBAL general_log = 1", "mysql");
    std::vector<ProbeVO> list;
    PersistProbe odd;
    odd.Type = 1;
    base::model::GetPage(*db_, PageParam{1, 10}, odd, list);
    base::model::GetPage(*db_, PageParam{3, 10}, PersistProbe{}, list, {"name", "id"});
    base::model::GetPageBySql(*db_, "SELECT id FROM t_persist_probe", PageParam{3, 10}, list);
    PersistProbe one;
    (void)base::model::GetById(*db_, one, ids_[0]);
    // Logging stops before the log is read, otherwise the reading query, which names the table in
    // its LIKE pattern, would match itself.
    db.ExecAsRoot("SET GLOBAL general_log = 0", "mysql");
    // The log covers the whole server, so the table name picks out the statements of this test.
    // Both command types are needed because prepared statements are logged as Execute, with their
    // values filled in.
    auto rows = db.QueryAsRoot(
        "SELECT CONVERT(argument USING utf8mb4) FROM mysql.general_log "
        "WHERE command_type IN ('Query', 'Execute') AND argument LIKE '%t_persist_probe%' "
        "ORDER BY event_time, thread_id",
        "mysql");
    std::vector<std::string> sent;
    for (const auto& r : rows) {
        sent.push_back(r[0].value_or(""));
    }
    const std::string cols =
        "`t_persist_probe`.`id`,`t_persist_probe`.`name`,"
        "`t_persist_probe`.`create_time`,`t_persist_probe`.`creator`,"
        "`t_persist_probe`.`creator_id`";
    // The comparison is literal, down to the double space after "total". Page 1 has no OFFSET, and
    // page 3 of size 10 skips 20 rows. The page statement is sent even when the count already
    // shows that it lies past the end.
    EXPECT_EQ(sent,
              (std::vector<std::string>{
                  "SELECT count(1) FROM `t_persist_probe` WHERE `t_persist_probe`.`type` = 1",
                  "SELECT " + cols +
                      " FROM `t_persist_probe` WHERE `t_persist_probe`.`type` = 1 ORDER BY "
                      "id desc LIMIT 10",
                  "SELECT count(1) FROM `t_persist_probe`",
                  "SELECT " + cols + " FROM `t_persist_probe` ORDER BY name,id LIMIT 10 OFFSET 20",
                  "SELECT COUNT(*) AS total  FROM t_persist_probe",
                  "SELECT id FROM t_persist_probe LIMIT 20, 10",
                  "SELECT * FROM `t_persist_probe` WHERE id = " + std::to_string(ids_[0]) +
                      " ORDER BY `t_persist_probe`.`id` LIMIT 1",
              }));
}

TEST_F(Persist, DateTimeColumnsAsTextFollowParseTime) {
    SharedMariaDb().ExecAsRoot(
        "INSERT INTO t_persist_probe (id, create_time) VALUES (1, '2021-03-01 10:00:00')",
        kDatabase);
    struct Case {
        std::string_view options;
        std::string_view want;
    };
    // With parseTime the value is parsed and then written as ISO text with its zone; without it
    // the server's own text is passed through.
    const Case cases[] = {
        {"parseTime=true&loc=UTC", "2021-03-01T10:00:00Z"},
        {"parseTime=false&loc=UTC", "2021-03-01 10:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // Replaces the pool from SetUp, because the options are fixed when a pool is opened;
        // TearDown releases this one instead.
        db_ = tests::support::OpenAppDb(SharedMariaDb().MysqlConfig(kDatabase, c.options));
        std::vector<probe::ProbeTextVO> list;
        base::model::GetPage(*db_, PageParam{}, PersistProbe{}, list);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].CreateTime, std::optional<std::string>(c.want));
    }
}

TEST_F(Persist, DateTimesAreWrittenInTheConfiguredZone) {
    db_ = tests::support::OpenAppDb(SharedMariaDb().MysqlConfig(kDatabase, "loc=UTC"));
    PersistProbe p;
    DateTime t;
    t.instant = std::chrono::sys_days(std::chrono::year(2021) / 3 / 1) + std::chrono::hours(2);
    // The offset affects only how the time is shown: 10:00 at +08:00 is the instant 02:00 UTC, and
    // that is what the column must hold.
    t.offsetSeconds = 8 * 3600;  // shown in +08:00, stored as UTC wall time
    p.CreateTime = t;
    ASSERT_FALSE(base::model::Insert(*db_, p).has_error());
    EXPECT_EQ(rootQuery("SELECT create_time FROM t_persist_probe")[0][0], "2021-03-01 02:00:00");
    PersistProbe got;
    ASSERT_FALSE(base::model::GetById(*db_, got, p.Id).has_error());
    ASSERT_TRUE(got.CreateTime.has_value());
    EXPECT_EQ(got.CreateTime->instant, t.instant);
    // A DATETIME column has no place for an offset, so the value comes back with that of the
    // pool's zone.
    EXPECT_EQ(got.CreateTime->offsetSeconds, 0);
}

TEST_F(Persist, ZeroDateReadsAsAbsent) {
    // Clearing sql_mode keeps a strict mode from refusing the zero date. The setting belongs to
    // the session, so it goes in the same call as the insert.
    SharedMariaDb().ExecAsRoot(
        "SET SESSION sql_mode = '';"
        "INSERT INTO t_persist_probe (id, create_time, update_time) "
        "VALUES (1, '0000-00-00 00:00:00', '2021-01-02 03:04:05')",
        kDatabase);
    PersistProbe got;
    ASSERT_FALSE(base::model::GetById(*db_, got, 1).has_error());
    EXPECT_FALSE(got.CreateTime.has_value());
    // The ordinary date in the same row shows that the zero date empties only its own field and
    // does not fail the read.
    EXPECT_TRUE(got.UpdateTime.has_value());
}

}  // namespace
