/*
 * Checks ReverStrTemplate, which runs a template backwards: given the template and a finished
 * text, it stores under each placeholder name the text found in its place. It works from left to
 * right, one placeholder per pass, and takes the literal text after a placeholder as the value's
 * end. Positions count characters and not bytes, so the string helpers it depends on in that
 * respect are tested at the end with multibyte text.
 */
#include "base/utils/str_template.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "base/biz/failure.h"

namespace base::utils {
namespace {

// The final newline is the delimiter that ends sysLoad, so a text without it does not match.
constexpr std::string_view kMonitor = "cpuRate:{cpuRate}%,memRate:{memRate}%,sysLoad:{sysLoad}\n";

// Turns the map into plain strings so that it can be compared and printed as a whole. A value of
// another type shows up as a marker instead of stopping the test.
std::map<std::string, std::string> texts(const ValueMap& m) {
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : m) {
        const auto* text = value.As<std::string>();
        out[key] = text ? *text : "<not text>";
    }
    return out;
}

TEST(ReverStrTemplate, ExtractsEachPlaceholder) {
    struct Case {
        std::string_view name, tmpl, output;
        std::map<std::string, std::string> want;
    };
    // In the shifted case the second pass expects its value after the ten characters of
    // "%,memRate:". Counted from the start of the whole line, ten characters skip "cpuRate:%,", so
    // the value becomes "memRate:41.2".
    const Case cases[] = {
        {"monitor line",
         kMonitor,
         "cpuRate:3.5%,memRate:41.2%,sysLoad:0.25\n",
         {{"cpuRate", "3.5"}, {"memRate", "41.2"}, {"sysLoad", "0.25"}}},
        {"blanks around a value are trimmed",
         kMonitor,
         "cpuRate: 3.5 %,memRate:41.2%,sysLoad:0.25\n",
         {{"cpuRate", "3.5"}, {"memRate", "41.2"}, {"sysLoad", "0.25"}}},
        // The empty value is found at position 0, so pass 2 reads from the start again.
        {"empty value shifts the next pass",
         kMonitor,
         "cpuRate:%,memRate:41.2%,sysLoad:0.25\n",
         {{"cpuRate", ""}, {"memRate", "memRate:41.2"}, {"sysLoad", "0.25"}}},
        {"lines after the last delimiter are unread",
         kMonitor,
         "cpuRate:1%,memRate:2%,sysLoad:3\nmore\nlines\n",
         {{"cpuRate", "1"}, {"memRate", "2"}, {"sysLoad", "3"}}},
        {"trailing placeholder takes the rest",
         "a={a};b={b}",
         "a=1;b= tail text  ",
         {{"a", "1"}, {"b", "tail text"}}},
        {"characters, not bytes",
         "温度:{t}度,湿度:{h}%",
         "温度:21度,湿度:40%",
         {{"t", "21"}, {"h", "40"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ValueMap m;
        ReverStrTemplate(c.tmpl, c.output, m);
        EXPECT_EQ(texts(m), c.want);
    }
}

TEST(ReverStrTemplate, TopOutputFillsAllPlaceholders) {
    // The template has no blanks after "Tasks:" or between the counts, while the output pads its
    // columns; trimming each value makes the two agree.
    constexpr std::string_view kTop =
        "top - {upAndUsers},  load average: {loadavg}\n"
        "Tasks:{totalTask} total,{runningTask} running,{sleepingTask} sleeping,{stoppedTask} "
        "stopped,{zombieTask} zombie\n"
        "%Cpu(s):{cpuUs} us,{cpuSy} sy,{cpuNi} ni,{cpuId} id,{cpuWa} wa,{cpuHi} hi,{cpuSi} "
        "si,{cpuSt} st\n"
        "KiB Mem :{totalMem} total,{freeMem} free,{usedMem} used,{cacheMem} buff/cache\n"
        "KiB Swap:{totalSwap} total,{freeSwap} free,{usedSwap} used. {availMem} avail Mem \n";
    // The first value contains commas itself. It still ends in the right place because the
    // delimiter is the whole text up to the next placeholder, ",  load average:", and not a single
    // comma.
    constexpr std::string_view kOutput =
        "top - 14:01:22 up 10 days,  3:05,  2 users,  load average: 0.00, 0.01, 0.05\n"
        "Tasks: 120 total,   1 running, 119 sleeping,   0 stopped,   0 zombie\n"
        "%Cpu(s):  0.3 us,  0.2 sy,  0.0 ni, 99.5 id,  0.0 wa,  0.0 hi,  0.0 si,  0.0 st\n"
        "KiB Mem :  3881904 total,   170320 free,   590224 used,  3121360 buff/cache\n"
        "KiB Swap:        0 total,        0 free,        0 used.  2962604 avail Mem \n";
    ValueMap m;
    ReverStrTemplate(kTop, kOutput, m);
    const std::map<std::string, std::string> want = {
        {"upAndUsers", "14:01:22 up 10 days,  3:05,  2 users"},
        {"loadavg", "0.00, 0.01, 0.05"},
        {"totalTask", "120"},
        {"runningTask", "1"},
        {"sleepingTask", "119"},
        {"stoppedTask", "0"},
        {"zombieTask", "0"},
        {"cpuUs", "0.3"},
        {"cpuSy", "0.2"},
        {"cpuNi", "0.0"},
        {"cpuId", "99.5"},
        {"cpuWa", "0.0"},
        {"cpuHi", "0.0"},
        {"cpuSi", "0.0"},
        {"cpuSt", "0.0"},
        {"totalMem", "3881904"},
        {"freeMem", "170320"},
        {"usedMem", "590224"},
        {"cacheMem", "3121360"},
        {"totalSwap", "0"},
        {"freeSwap", "0"},
        {"usedSwap", "0"},
        {"availMem", "2962604"},
    };
    EXPECT_EQ(texts(m), want);
}

TEST(ReverStrTemplate, ReplacesEntriesAlreadyPresent) {
    // The old cpuRate is an integer, so this also shows that the type is replaced with the value.
    // A key the template does not name is left alone.
    ValueMap m{{"cpuRate", MapValue(std::int64_t{7})}, {"other", MapValue("kept")}};
    ReverStrTemplate(kMonitor, "cpuRate:3.5%,memRate:41.2%,sysLoad:0.25\n", m);
    EXPECT_EQ(texts(m).at("cpuRate"), "3.5");
    EXPECT_EQ(texts(m).at("other"), "kept");
}

TEST(ReverStrTemplate, FailsWhenTheTextDoesNotMatch) {
    struct Case {
        std::string_view name, tmpl, output;
        // Values stored by the passes before the failing one. They stay in the map, so a caller
        // that catches the failure must expect a partly filled result.
        std::map<std::string, std::string> storedBefore;
    };
    // In "abcdef{x}-" the value would start at character 6, but the dash in the text stands at 1,
    // so the end lies before the start.
    const Case cases[] = {
        {"final newline missing",
         kMonitor,
         "cpuRate:3.5%,memRate:41.2%,sysLoad:0.25",
         {{"cpuRate", "3.5"}, {"memRate", "41.2"}}},
        {"delimiter before the value's start", "abcdef{x}-", "a-cdefgh", {}},
        {"text shorter than the literal prefix", "abcdef{x}!", "ab!", {}},
        {"no closing brace", "a{x", "a1", {}},
        {"closing brace before the opening one", "a}{x", "a1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ValueMap m;
        EXPECT_THROW(ReverStrTemplate(c.tmpl, c.output, m), biz::Failure);
        EXPECT_EQ(texts(m), c.storedBefore);
    }
}

TEST(StrTemplateText, CountsCharacters) {
    EXPECT_EQ(StrLen(""), 0);
    EXPECT_EQ(StrLen("αβγ"), 3);
    EXPECT_EQ(StrLen("a\xff"
                     "b"),
              3);  // an invalid byte counts as one character
    EXPECT_EQ(UnicodeIndex("αβγ", "γ"), 2);
    EXPECT_EQ(UnicodeIndex("αβγ", "δ"), -1);
    // Empty text is found at position 0; this is what makes an empty value shift the next pass
    // above.
    EXPECT_EQ(UnicodeIndex("αβγ", ""), 0);
    // Only spaces are trimmed, so a newline or tab at the edge stays and also shields the blanks
    // behind it.
    EXPECT_EQ(StrTrim(" a b \n"), "a b \n");
    EXPECT_EQ(StrTrim("\t a \t"), "\t a \t");
    EXPECT_EQ(StrTrim("   "), "");
}

TEST(StrTemplateText, SubStringClampsBounds) {
    struct Case {
        std::string_view s;
        std::int64_t begin, end;
        std::string_view want;
    };
    // A begin below 0 is raised to 0, and bounds past the end drop to the length: (5, 10) on "abc"
    // becomes (3, 3), which is empty and no failure.
    constexpr Case cases[] = {
        {"abc", -2, 10, "abc"}, {"abc", 5, 10, ""},  {"abc", 1, 2, "b"},
        {"abc", 3, 3, ""},      {"αβγ", 1, 3, "βγ"}, {"", 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s << " [" << c.begin << ":" << c.end << "]");
        EXPECT_EQ(SubString(c.s, c.begin, c.end), c.want);
    }
    EXPECT_THROW(SubString("abc", 2, 1), biz::Failure);
    // A negative end is not raised to 0; that would give an empty text here instead of a failure.
    EXPECT_THROW(SubString("abc", 0, -1), biz::Failure);
    EXPECT_THROW(SubString("abc", 5, 2), biz::Failure);  // begin clamps to 3
}

}  // namespace
}  // namespace base::utils
