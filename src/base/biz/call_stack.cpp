#include "base/biz/call_stack.h"

#include <execinfo.h>
#include <fmt/format.h>

#include <algorithm>
#include <boost/core/demangle.hpp>
#include <cstdint>
#include <mutex>

// libbacktrace, the same library Boost.Stacktrace's backtrace backend uses.
#include <backtrace.h>

namespace base::biz {
namespace {

struct FrameInfo {
    std::string function;
    std::string file;
    int line = 0;
};

void ignoreError(void*, const char*, int) {}

// Called once per inlined level, innermost first; the outermost (the real function) wins.
int onLine(void* data, std::uintptr_t, const char* file, int line, const char* function) {
    auto& info = *static_cast<FrameInfo*>(data);
    if (file != nullptr) {
        info.file = file;
    }
    if (function != nullptr) {
        info.function = function;
    }
    info.line = line;
    return 0;
}

void onSymbol(void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
    if (symbol != nullptr) {
        static_cast<FrameInfo*>(data)->function = symbol;
    }
}

// The symbol table of the executable: parsed on first use and kept, since its debug
// information costs tens of megabytes. There is one for the whole process (never one per
// thread), and lookups take turns on it: libbacktrace's unthreaded mode is the one that
// gives freed memory back to its own allocator.
class SymbolTable {
  public:
    static SymbolTable& Instance() {
        static SymbolTable table;
        return table;
    }

    FrameInfo Lookup(void* address) {
        FrameInfo info;
        std::lock_guard lock(mu_);
        if (state_ == nullptr) {
            state_ = backtrace_create_state(nullptr, 0, ignoreError, nullptr);
        }
        if (state_ == nullptr) {
            return info;
        }
        auto pc = reinterpret_cast<std::uintptr_t>(address);
        backtrace_pcinfo(state_, pc, onLine, ignoreError, &info);
        if (info.function.empty()) {
            backtrace_syminfo(state_, pc, onSymbol, ignoreError, &info);
        }
        return info;
    }

  private:
    std::mutex mu_;
    backtrace_state* state_ = nullptr;  // never freed: libbacktrace cannot free it
};

}  // namespace

__attribute__((noinline)) CallStack CallStack::Capture(std::size_t skip) {
    CallStack stack;
    int n = ::backtrace(stack.frames_.data(), static_cast<int>(kMaxFrames));
    std::size_t taken = n > 0 ? static_cast<std::size_t>(n) : 0;
    // The stack starts at the caller's frame, found by its return address rather than counted:
    // a sanitizer's interceptor of backtrace() adds a frame of its own above this one.
    const void* caller = __builtin_return_address(0);
    std::size_t callerAt = 1;
    for (std::size_t i = 0; i < taken; ++i) {
        if (stack.frames_[i] == caller) {
            callerAt = i;
            break;
        }
    }
    skip = std::min(callerAt + skip, taken);
    std::copy(stack.frames_.begin() + static_cast<std::ptrdiff_t>(skip),
              stack.frames_.begin() + static_cast<std::ptrdiff_t>(taken), stack.frames_.begin());
    stack.size_ = taken - skip;
    return stack;
}

std::string CallStack::Text() const {
    std::string text;
    for (std::size_t i = 0; i < size_; ++i) {
        // Each frame is a return address: the call is the byte before it (after a call that
        // does not return, the address may already belong to the next function).
        FrameInfo info = SymbolTable::Instance().Lookup(static_cast<char*>(frames_[i]) - 1);
        std::string function = info.function.empty() ? fmt::format("{}", frames_[i])
                                                     : boost::core::demangle(info.function.c_str());
        fmt::format_to(std::back_inserter(text), "{:2}# {}", i, function);
        if (!info.file.empty() && info.line != 0) {
            fmt::format_to(std::back_inserter(text), " at {}:{}", info.file, info.line);
        }
        text += '\n';
    }
    return text;
}

}  // namespace base::biz
