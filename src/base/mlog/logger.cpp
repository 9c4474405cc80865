/*
 * Formats log entries into single lines and writes them to standard error. Log drops the two
 * lowest levels, has LogFormatter build the line outside the mutex, then overwrites the
 * fixed-width time at its start and writes it while holding the mutex. Panic goes through Log
 * before it ends the process. The two accessor functions return separate loggers with separate
 * mutexes, so the order of times holds within each logger, not between them.
 */
#include "base/mlog/logger.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string_view>

namespace base::mlog {
namespace {

std::string_view levelWord(Level level) {
    switch (level) {
        case Level::Panic:
            return "PANIC";
        case Level::Fatal:
            return "FATAL";
        case Level::Error:
            return "ERROR";
        case Level::Warning:
            return "WARNING";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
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

// write may take only part of the line, so the loop goes on with the rest: 40 of 100 bytes written
// leave 60 for the next call.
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

// The local time of a second, worked out once per second and thread: localtime_r takes a
// process-wide lock, which every request's line would otherwise queue on.
const std::tm& localTimeOf(std::time_t secs) {
    // Starts far below any clock reading, so a thread's first call fills the cache.
    thread_local std::time_t cachedSecs = std::numeric_limits<std::time_t>::min();
    thread_local std::tm cached{};
    if (secs != cachedSecs) {
        localtime_r(&secs, &cached);
        cachedSecs = secs;
    }
    // The reference is to this thread's cache, whose content changes at its next call for another
    // second.
    return cached;
}

}  // namespace

void LogFormatter::Stamp(std::string& line, std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto since = time.time_since_epoch();
    std::time_t secs = duration_cast<seconds>(since).count();
    auto millis = duration_cast<milliseconds>(since).count() % 1000;
    // Before 1970 the remainder can be negative: -300 ms gives secs 0 and millis -300, which
    // become second -1 and 700 ms.
    if (millis < 0) {
        millis += 1000;
        --secs;
    }
    const std::tm& local = localTimeOf(secs);
    // Writes in place and appends nothing, so line must already hold kStampBytes characters. The
    // digits (4+2+2+2+2+2+3) and six separators make up those 23.
    char* out = line.data();
    auto digits = [&out](long v, int width) {
        // Filled from the right, so short values get leading zeros: 7 with width 3 gives 007.
        for (int i = width - 1; i >= 0; --i) {
            out[i] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        out += width;
    };
    digits(local.tm_year + 1900L, 4);
    *out++ = '-';
    digits(local.tm_mon + 1, 2);
    *out++ = '-';
    digits(local.tm_mday, 2);
    *out++ = ' ';
    digits(local.tm_hour, 2);
    *out++ = ':';
    digits(local.tm_min, 2);
    *out++ = ':';
    digits(local.tm_sec, 2);
    *out++ = '.';
    digits(millis, 3);
}

std::string LogFormatter::Format(const Entry& e) const {
    // The blanks hold the place of the time, so the later pieces are appended behind it and Log
    // can stamp the line again without moving them.
    std::string line(kStampBytes, ' ');
    Stamp(line, e.time);
    fmt::format_to(std::back_inserter(line), " [{}]", levelWord(e.level));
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

Logger::Logger() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // The adaptive type provides the short spin before a waiting thread sleeps; a default mutex
    // need not spin.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mu_, &attr);
    pthread_mutexattr_destroy(&attr);
}

Logger::~Logger() { pthread_mutex_destroy(&mu_); }

void Logger::Log(Level level, std::string_view msg, const std::vector<Field>& fields,
                 SourceLocation where) {
    if (level == Level::Debug || level == Level::Trace) {
        return;
    }
    // Formatted before the lock, so threads queue only for the write itself; the time is
    // stamped again under it, so lines keep the order of their times.
    Entry e{level, msg, std::chrono::system_clock::now(), true, where, &fields};
    std::string line = formatter_.Format(e);
    pthread_mutex_lock(&mu_);
    LogFormatter::Stamp(line, std::chrono::system_clock::now());
    writeAll(line);
    pthread_mutex_unlock(&mu_);
}

void Logger::Panic(std::string_view msg, SourceLocation where) {
    Log(Level::Panic, msg, {}, where);
    // _Exit runs no destructors or atexit handlers and need not flush stdio, so buffered output of
    // all streams is flushed first.
    std::fflush(nullptr);
    std::_Exit(2);
}

Logger& Log() {
    // Built on the first call; the language makes sure this happens once even when threads race to
    // it.
    static Logger logger;
    return logger;
}

Logger& StandardLogger() {
    static Logger logger;
    return logger;
}

}  // namespace base::mlog
