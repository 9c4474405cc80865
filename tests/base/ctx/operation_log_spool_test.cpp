/*
 * Checks a file that holds operation log entries until they are stored elsewhere. Append adds
 * entries up to a size limit and returns how many it left out, Next reads a batch from the front,
 * and Written confirms that batch. Until that confirmation the same entries are returned again,
 * also by a new spool opened on the same path.
 */
#include "base/ctx/operation_log_spool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/test_env.h"

namespace {

using base::ctx::OperationLogEntry;
using base::ctx::OperationLogSpool;

// Varies the optional fields with n: entry 0 has user 7 and a duration of 0, while entry 1 has
// neither. A duration of 0 must thus stay distinct from none.
OperationLogEntry entry(int n) {
    OperationLogEntry e;
    e.Time.instant = std::chrono::sys_time<std::chrono::microseconds>(
        std::chrono::microseconds(1'798'000'000'123'456LL + n));
    e.Time.offsetSeconds = 8 * 3600;
    e.Level = "INFO";
    e.Uid = n % 2 == 0 ? std::optional<std::uint64_t>(7) : std::nullopt;
    e.Uname = "管理员";
    e.Method = "GET";
    e.Path = "/api/accounts";
    e.ClientAddress = "10.0.0.1";
    e.Description = "entry " + std::to_string(n);
    e.DurationMs = n % 3 == 0 ? std::optional<std::int64_t>(n) : std::nullopt;
    // Already JSON text, with quotes and a backslash inside, so it survives only if the spool
    // escapes it when writing.
    e.Param = "{\"a\":\"line\\nbreak\"}";
    e.Message = n == 1 ? std::string("bad \xff byte") : "";
    return e;
}

// The end is excluded: entries(0, 5) makes the entries 0 to 4.
std::deque<OperationLogEntry> entries(int from, int to) {
    std::deque<OperationLogEntry> out;
    for (int n = from; n < to; ++n) {
        out.push_back(entry(n));
    }
    return out;
}

class OperationLogSpoolTest : public testing::Test {
  protected:
    void TearDown() override { std::filesystem::remove_all(dir_); }
    const std::string dir_ = tests::support::MakeTempDir("opsconsole-spool");
    // Declared after dir_ because members are initialized in the order of their declaration.
    const std::string path_ = dir_ + "/oplog.spool";
};

TEST_F(OperationLogSpoolTest, EntriesComeBackInOrderAndAKilledProcessGoesOnWhereItStopped) {
    {
        OperationLogSpool spool(path_, 1 << 20);
        EXPECT_TRUE(spool.Empty());
        EXPECT_EQ(spool.Append(entries(0, 5)), 0U);
        auto first = spool.Next(2);
        ASSERT_EQ(first.size(), 2U);
        EXPECT_EQ(first[0].Description, "entry 0");
        EXPECT_EQ(first[0].Time.instant, entry(0).Time.instant);
        EXPECT_EQ(first[0].Time.offsetSeconds, 8 * 3600);
        EXPECT_EQ(first[0].Uid, 7U);
        EXPECT_EQ(first[1].Uid, std::nullopt);
        EXPECT_EQ(first[0].DurationMs, 0);
        EXPECT_EQ(first[1].DurationMs, std::nullopt);
        EXPECT_EQ(first[1].Param, entry(1).Param);
        // The byte 0xff cannot occur in UTF-8 and comes back as the replacement character U+FFFD,
        // while the text around it is kept.
        EXPECT_EQ(first[1].Message, "bad \xEF\xBF\xBD byte");
        // Confirms the two entries just read, so the next batch begins at entry 2.
        spool.Written();
        // Read again without Written: the same entries, as after a failed insert.
        EXPECT_EQ(spool.Next(1)[0].Description, "entry 2");
        EXPECT_EQ(spool.Next(1)[0].Description, "entry 2");
    }
    // A process killed here: half a line at the end, and the next one starts at entry 2.
    std::ofstream(path_, std::ios::app) << "{\"t\":1";
    OperationLogSpool again(path_, 1 << 20);
    EXPECT_FALSE(again.Empty());
    auto rest = again.Next(10);
    // Five entries less the two confirmed leave three. The half line at the end is dropped without
    // harming the complete ones before it.
    ASSERT_EQ(rest.size(), 3U);
    EXPECT_EQ(rest[0].Description, "entry 2");
    EXPECT_EQ(rest[2].Description, "entry 4");
    again.Written();
    EXPECT_TRUE(again.Empty());
    // Once everything is confirmed, the file is emptied and the ".done" file beside it is gone.
    EXPECT_EQ(std::filesystem::file_size(path_), 0U);
    EXPECT_FALSE(std::filesystem::exists(path_ + ".done"));
}

TEST_F(OperationLogSpoolTest, EntriesBeyondTheLimitAreLeftOut) {
    OperationLogSpool probe(dir_ + "/probe", 1 << 20);
    probe.Append(entries(0, 1));
    const auto oneLine = std::filesystem::file_size(dir_ + "/probe");
    // Room for three and a half lines, so small differences in length between entries do not
    // change how many fit. Of five entries two are left out, and a sixth finds no room either.
    OperationLogSpool spool(path_, oneLine * 3 + oneLine / 2);
    EXPECT_EQ(spool.Append(entries(0, 5)), 2U);
    EXPECT_EQ(spool.Append(entries(5, 6)), 1U);
    EXPECT_EQ(spool.Next(10).size(), 3U);
}

}  // namespace
