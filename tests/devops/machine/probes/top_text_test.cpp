/*
 * Checks the parsing of the summary lines that top prints. NormalizeTopText first brings newer
 * layouts to the older KiB form, ParseUpAndUsers and ParseLoadavg take apart pieces of the first
 * line, and ParseTop yields the complete record. Two sample outputs, one per procps layout, serve
 * as input for several tests, some of which alter a copy to provoke one particular failure.
 * Numbers are chosen to expose rounding and loss of precision.
 */
#include "devops/machine/probes/top_text.h"

#include <gtest/gtest.h>

#include "base/biz/biz_error.h"
#include "base/biz/failure.h"
#include "base/model/json/json.h"

namespace devops::machine {
namespace {

// procps 3.3 (the layout the template was written for), lines as printed.
constexpr std::string_view kWorkedExample =
    "top - 14:01:22 up 10 days,  3:05,  2 users,  load average: 0.00, 0.01, 0.05\n"
    "Tasks: 120 total,   1 running, 119 sleeping,   0 stopped,   0 zombie\n"
    "%Cpu(s):  0.3 us,  0.2 sy,  0.0 ni, 99.5 id,  0.0 wa,  0.0 hi,  0.0 si,  0.0 st\n"
    "KiB Mem :  3881904 total,   170320 free,   590224 used,  3121360 buff/cache\n"
    "KiB Swap:        0 total,        0 free,        0 used.  2962604 avail Mem \n";

// procps-ng 4.0: blanks at line ends, MiB with one decimal, a short uptime.
constexpr std::string_view kProcpsNg =
    "top - 22:57:22 up 12 min,  0 user,  load average: 0.58, 0.30, 0.16\n"
    "Tasks: 183 total,   1 running, 182 sleeping,   0 stopped,   0 zombie\n"
    "%Cpu(s):  0.0 us,  6.2 sy,  0.0 ni, 87.5 id,  0.0 wa,  0.0 hi,  3.1 si,  3.1 st \n"
    "MiB Mem :  24102.2 total,  23602.4 free,    433.5 used,    363.0 buff/cache     \n"
    "MiB Swap:      0.0 total,      0.0 free,      0.0 used.  23668.7 avail Mem \n";

// Figures are scaled to KiB and rounded to the nearest whole number: 24102.2 MiB * 1024 =
// 24680652.8, which gives 24680653, and 0.4 GiB * 1048576 = 419430.4, which gives 419430. The
// padding before a figure stays as it was.
TEST(NormalizeTopText, RewritesCurrentLayoutsAndKeepsTheOldOne) {
    struct Case {
        std::string_view name, input, want;
    };
    // Blanks at line ends are removed, except that a line ending in "avail Mem" keeps or gains
    // exactly one, as in the older layout. The figures near 2^53 = 9007199254740992 would come out
    // wrong if they passed through a double, which cannot hold 9007199254740993. A figure that
    // does not fit or does not parse is left as printed, so that the failure arises in parsing and
    // not here.
    const Case cases[] = {
        {"procps 3.3 unchanged", kWorkedExample, kWorkedExample},
        {"procps-ng 4 in MiB", kProcpsNg,
         "top - 22:57:22 up 12 min,  0 user,  load average: 0.58, 0.30, 0.16\n"
         "Tasks: 183 total,   1 running, 182 sleeping,   0 stopped,   0 zombie\n"
         "%Cpu(s):  0.0 us,  6.2 sy,  0.0 ni, 87.5 id,  0.0 wa,  0.0 hi,  3.1 si,  3.1 st\n"
         "KiB Mem :  24680653 total,  24168858 free,    443904 used,    371712 buff/cache\n"
         "KiB Swap:      0 total,      0 free,      0 used.  24236749 avail Mem \n"},
        {"GiB rounded to whole KiB",
         "GiB Mem :     23.5 total,     23.0 free,      0.4 used,      0.4 buff/cache\n",
         "KiB Mem :     24641536 total,     24117248 free,      419430 used,      419430 "
         "buff/cache\n"},
        {"TiB swap", "TiB Swap:      1.0 total,      0.5 free,      0.5 used.      2.0 avail Mem",
         "KiB Swap:      1073741824 total,      536870912 free,      536870912 used.      "
         "2147483648 avail Mem "},
        {"KiB figures above 2^53 stay exact",
         "KiB Mem :  9007199254740993 total,  18014398509481985 free\n",
         "KiB Mem :  9007199254740993 total,  18014398509481985 free\n"},
        {"MiB integers and decimals scaled exactly",
         "MiB Mem : 8796093022209 total, 8796093022208.5 free\n",
         "KiB Mem : 9007199254742016 total, 9007199254741504 free\n"},
        {"beyond 64 bits left as printed", "KiB Mem : 99999999999999999999 total\n",
         "KiB Mem : 99999999999999999999 total\n"},
        {"overflow mark left as printed", "KiB Mem : 99999999+total,   170320 free\n",
         "KiB Mem : 99999999+total,   170320 free\n"},
        {"unknown unit left alone", "XiB Mem :  1.5 total \n", "XiB Mem :  1.5 total\n"},
        {"no final newline", "Tasks: 1 total   ", "Tasks: 1 total"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NormalizeTopText(c.input), c.want);
    }
}

// The input is the first line of top without "top - " and without the load average. Time is what
// stands before " up ", and a last piece about users gives the count.
TEST(ParseUpAndUsers, ReadsLongAndShortUptimes) {
    struct Case {
        std::string_view name, input, time, up;
        std::int64_t users;
    };
    // Commas between the parts of the uptime are dropped but the blanks after them stay, so "10
    // days,  3:05" keeps two blanks and "3 days, 12 min" keeps one. A users piece without a number
    // gives 0 and still does not become part of Up. With no such piece, the whole rest is the
    // uptime.
    const Case cases[] = {
        {"days and hours", "14:01:22 up 10 days,  3:05,  2 users", "14:01:22", "10 days  3:05", 2},
        {"one day", "10:00:00 up 1 day,  3:05,  1 user", "10:00:00", "1 day  3:05", 1},
        {"days and minutes", "10:00:00 up 3 days, 12 min,  4 users", "10:00:00", "3 days 12 min",
         4},
        {"hours only", "09:12:01 up  3:05,  2 users", "09:12:01", "3:05", 2},
        {"minutes only", "22:57:22 up 6 min,  0 user", "22:57:22", "6 min", 0},
        {"users not a number", "09:12:01 up  3:05,  many users", "09:12:01", "3:05", 0},
        {"no users piece", "09:12:01 up 5 days", "09:12:01", "5 days", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TopUptime got = ParseUpAndUsers(c.input);
        EXPECT_EQ(got.Time, c.time);
        EXPECT_EQ(got.Up, c.up);
        EXPECT_EQ(got.NowUsers, c.users);
    }
    // Without " up " there is nothing to split on, and that raises an exception instead of giving
    // empty fields.
    EXPECT_THROW(ParseUpAndUsers("14:01:22, 2 users"), base::biz::Failure);
}

TEST(ParseLoadavg, ReadsThreeParts) {
    struct Case {
        std::string_view input;
        float one, five, fifteen;
    };
    // A part that is not a number counts as 0 and does not fail the whole. The second and third
    // parts are trimmed first, so "  3.5" reads as 3.5, whereas a leading blank turns the first
    // part into 0.
    const Case cases[] = {
        {"1.50, 0.75, 0.25", 1.5f, 0.75f, 0.25f},
        {"0.00, 0.01, 0.05", 0, 0.01f, 0.05f},
        {"abc, 2,  3.5", 0, 2, 3.5f},
        {" 1.0, 2.0, 3.0", 0, 2, 3},  // the first part is read untrimmed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        TopLoad got = ParseLoadavg(c.input);
        // Exact comparison works because both sides are the float nearest to the same decimal.
        EXPECT_EQ(got.One, c.one);
        EXPECT_EQ(got.Five, c.five);
        EXPECT_EQ(got.Fifteen, c.fifteen);
    }
    EXPECT_THROW(ParseLoadavg("1.0, 2.0"), base::biz::Failure);
}

TEST(ParseTop, WorkedExampleGivesItsAnswer) {
    // Compares the whole JSON text, so the order and names of the fields count as well. Float
    // fields must print in short form, 0.3 and not the longer digits of the nearest float.
    EXPECT_EQ(base::model::ToJson(ParseTop(kWorkedExample)),
              R"({"time":"14:01:22","up":"10 days  3:05","nowUsers":2,"oneMinLoadavg":0,)"
              R"("fiveMinLoadavg":0.01,"fifteenMinLoadavg":0.05,"totalTask":120,)"
              R"("runningTask":1,"sleepingTask":119,"stoppedTask":0,"zombieTask":0,)"
              R"("cpuUs":0.3,"cpuSy":0.2,"cpuNi":0,"cpuId":99.5,"cpuWa":0,"cpuHi":0,"cpuSi":0,)"
              R"("cpuSt":0,"totalMem":3881904,"freeMem":170320,"usedMem":590224,)"
              R"("cacheMem":3121360,"totalSwap":0,"freeSwap":0,"usedSwap":0,"availMem":2962604})");
}

TEST(ParseTop, MemoryFiguresAbove2To53StayExact) {
    std::string text(kWorkedExample);
    // 2^53 + 1, the first whole number a double cannot hold. Both the parsed field and its JSON
    // text are checked, as either step could round it.
    text.replace(text.find("3881904"), 7, "9007199254740993");
    Top top = ParseTop(text);
    EXPECT_EQ(top.TotalMem, 9007199254740993);
    EXPECT_NE(base::model::ToJson(top).find(R"("totalMem":9007199254740993,)"), std::string::npos);
}

TEST(ParseTop, ReadsCurrentProcpsOutput) {
    // Raw output goes in, and the expected memory figures are in KiB, so ParseTop has to normalize
    // the text itself.
    Top top = ParseTop(kProcpsNg);
    EXPECT_EQ(top.Time, "22:57:22");
    EXPECT_EQ(top.Up, "12 min");
    EXPECT_EQ(top.NowUsers, 0);
    EXPECT_EQ(top.OneMinLoadavg, 0.58f);
    EXPECT_EQ(top.FifteenMinLoadavg, 0.16f);
    EXPECT_EQ(top.TotalTask, 183);
    EXPECT_EQ(top.CpuSt, 3.1f);
    EXPECT_EQ(top.TotalMem, 24680653);
    EXPECT_EQ(top.CacheMem, 371712);
    EXPECT_EQ(top.AvailMem, 24236749);
}

TEST(ParseTop, FailuresByKind) {
    std::string overflow(kWorkedExample);
    // Both texts are 14 characters long, so the line keeps its width. The mark runs straight into
    // the word "total", with no blank between, as in the overflow case above.
    overflow.replace(overflow.find(" 3881904 total"), 14, "99999999+total");
    try {
        ParseTop(overflow);
        ADD_FAILURE() << "a memory figure with the overflow mark parsed";
    } catch (const base::biz::BizError& e) {
        // This kind of error carries a message meant for the user. Any other exception type would
        // escape the catch and fail the test.
        EXPECT_EQ(e.Error(), "解析top出错");
    }
    // Another layout does not match the template: a failure, not a business error.
    EXPECT_THROW(ParseTop("top: unknown option\n"), base::biz::Failure);
    std::string noUp(kWorkedExample);
    // Same length again, and the rest of the sample stays intact, so the missing " up " is the
    // sole cause of the failure.
    noUp.replace(noUp.find(" up "), 4, " ~~ ");
    EXPECT_THROW(ParseTop(noUp), base::biz::Failure);
}

}  // namespace
}  // namespace devops::machine
