#pragma once

#include <pthread.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/mlog/source_location.h"

namespace base::mlog {

enum class Level { Panic, Fatal, Error, Warning, Info, Debug, Trace };

struct Field {
    std::string key;
    std::string value;  // already in its printed form
};

struct Entry {
    Level level = Level::Info;
    std::string_view message;
    std::chrono::system_clock::time_point time;
    bool hasCaller = false;
    SourceLocation caller;
    const std::vector<Field>* fields = nullptr;
};

// Lays out one line: time with milliseconds, [LEVEL], [caller:line], [key=value]..., " : msg".
class LogFormatter {
  public:
    std::string Format(const Entry& entry) const;
    // Overwrites the time at the start of a formatted line ("2006-01-02 15:04:05.000", years
    // 1000 to 9999) with time.
    static void Stamp(std::string& line, std::chrono::system_clock::time_point time);

    static constexpr std::size_t kStampBytes = 23;
};

// Writes formatted lines to standard error, one write per line under its own lock (lines are
// formatted before it).
// DEBUG and TRACE are dropped.
class Logger {
  public:
    Logger();
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void Log(Level level, std::string_view msg, const std::vector<Field>& fields = {},
             SourceLocation where = SourceLocation::current());

    void Info(std::string_view msg, SourceLocation where = SourceLocation::current()) {
        Log(Level::Info, msg, {}, where);
    }
    void Error(std::string_view msg, SourceLocation where = SourceLocation::current()) {
        Log(Level::Error, msg, {}, where);
    }
    // Writes the line, then ends the process with exit status 2.
    [[noreturn]] void Panic(std::string_view msg, SourceLocation where = SourceLocation::current());

  private:
    LogFormatter formatter_;
    // Held only across the write; a thread that finds it taken spins a little before it
    // sleeps, since the write ends within microseconds and a sleep and wake-up cost more.
    pthread_mutex_t mu_;
};

// The program's logger (start-up lines, server errors, the terminal bridge).
Logger& Log();
// The process-wide standard logger (the operation log).
Logger& StandardLogger();

}  // namespace base::mlog
