/*
 * Compares formatted log entries with complete expected lines, from the timestamp to the closing
 * newline. Each case fills an Entry, with caller and fields optional, under a time zone forced to
 * UTC so that the clock text is fixed. The caller is this test's own source location, shown as a
 * bare file name for info and as the full path for errors.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "base/mlog/logger.h"

namespace base::mlog {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Local time is UTC while it lives, so lines have a known time.
class UtcZone {
  public:
    UtcZone() {
        if (const char* tz = std::getenv("TZ")) {
            // Copied before setenv runs, because setenv may invalidate the text that getenv
            // returned.
            saved_ = tz;
        }
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    ~UtcZone() {
        // A TZ that was absent is removed again, since an empty value would not mean the same.
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

  private:
    std::optional<std::string> saved_;
};

TEST(LogFormatter, LaysOutTimeLevelCallerFieldsAndMessage) {
    UtcZone utc;
    // Taken once and used for both the entries and the expected lines, so edits that move this
    // statement do not break the cases.
    const SourceLocation here = SourceLocation::current();
    const std::string line = std::to_string(here.line());
    const std::vector<Field> fields = {{"uid", "1"}, {"uname", "admin"}};
    const Clock::time_point day = std::chrono::sys_days(std::chrono::year(2021) / 3 / 1);
    struct Case {
        std::string_view name;
        Level level;
        Clock::time_point time;
        bool withCaller;
        const std::vector<Field>* fields;
        std::string_view message;
        std::string want;
    };
    // In the last case -958 ms is floored to second -1 plus 42 ms, giving 23:59:59.042; cutting
    // towards zero would leave a negative millisecond part.
    const Case cases[] = {
        {"info shows the file's own name, milliseconds keep their zeros", Level::Info,
         day + 9h + 5min + 7s + 42ms, true, nullptr, "listening",
         "2021-03-01 09:05:07.042 [INFO] [log_formatter_test.cpp:" + line + "] : listening\n"},
        {"error shows the full path; whole seconds end in .000", Level::Error, day + 9h + 6min,
         true, nullptr, "refused",
         "2021-03-01 09:06:00.000 [ERROR] [" + std::string(here.file_name()) + ":" + line +
             "] : refused\n"},
        {"fields come between caller and message", Level::Info, day + 999ms, true, &fields,
         "获取账号列表 ->3ms",
         "2021-03-01 00:00:00.999 [INFO] [log_formatter_test.cpp:" + line +
             "] [uid=1] [uname=admin] : 获取账号列表 ->3ms\n"},
        {"no caller, a message of several lines", Level::Warning, day, false, nullptr,
         "first\nsecond", "2021-03-01 00:00:00.000 [WARNING] : first\nsecond\n"},
        {"before 1970 the milliseconds still count up", Level::Panic, Clock::time_point(-958ms),
         false, nullptr, "x", "1969-12-31 23:59:59.042 [PANIC] : x\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Entry e;
        e.level = c.level;
        e.message = c.message;
        e.time = c.time;
        e.hasCaller = c.withCaller;
        // Set even where hasCaller is false, so that flag alone must keep the caller out of the
        // line.
        e.caller = here;
        e.fields = c.fields;
        EXPECT_EQ(LogFormatter().Format(e), c.want);
    }
}

}  // namespace
}  // namespace base::mlog
