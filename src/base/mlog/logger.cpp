#include "base/mlog/logger.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

namespace base::mlog {
namespace {

std::string_view levelWord(Level level) {
    switch (level) {
        case Level::Panic: return "PANIC";
        case Level::Fatal: return "FATAL";
        case Level::Error: return "ERROR";
        case Level::Warning: return "WARNING";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "UNKNOWN";
}

bool fullCallerPath(Level level) {
    return level == Level::Panic || level == Level::Fatal || level == Level::Error;
}

std::string_view baseName(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void writeAll(std::string_view line) {
    while (!line.empty()) {
        ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
        if (n < 0 && errno == EINTR) {
            continue;  // a signal arrived before anything was written
        }
        if (n <= 0) {
            return;  // a line that cannot be written is lost
        }
        line.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

std::string LogFormatter::Format(const Entry& e) const {
    using namespace std::chrono;
    auto since = e.time.time_since_epoch();
    std::time_t secs = duration_cast<seconds>(since).count();
    auto millis = duration_cast<milliseconds>(since).count() % 1000;
    if (millis < 0) {
        millis += 1000;
        --secs;
    }
    std::tm local{};
    localtime_r(&secs, &local);
    std::string line = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} [{}]",
                                   local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                   local.tm_hour, local.tm_min, local.tm_sec, millis,
                                   levelWord(e.level));
    if (e.hasCaller) {
        std::string_view file = e.caller.file_name();
        fmt::format_to(std::back_inserter(line), " [{}:{}]",
                       fullCallerPath(e.level) ? file : baseName(file), e.caller.line());
    }
    if (e.fields) {
        for (const auto& f : *e.fields) {
            fmt::format_to(std::back_inserter(line), " [{}={}]", f.key, f.value);
        }
    }
    line += " : ";
    line += e.message;
    line += '\n';
    return line;
}

void Logger::Log(Level level, std::string_view msg, const std::vector<Field>& fields,
                 SourceLocation where) {
    if (level == Level::Debug || level == Level::Trace) {
        return;
    }
    std::lock_guard lock(mu_);
    Entry e{level, msg, std::chrono::system_clock::now(), true, where, &fields};
    writeAll(formatter_.Format(e));
}

void Logger::Panic(std::string_view msg, SourceLocation where) {
    Log(Level::Panic, msg, {}, where);
    std::fflush(nullptr);
    std::_Exit(2);
}

Logger& Log() {
    static Logger logger;
    return logger;
}

Logger& StandardLogger() {
    static Logger logger;
    return logger;
}

}  // namespace base::mlog
