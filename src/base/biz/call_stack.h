#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace base::biz {

// The return addresses of a call stack, taken where a failure is raised. Taking them costs
// no memory beyond the object; names and source lines are looked up only when Text() is
// asked for (the log line), through one process-wide symbol table.
class CallStack {
  public:
    // The calling thread's stack without this call and `skip` more frames below it.
    static CallStack Capture(std::size_t skip = 0);

    // One frame per line, " 0# function at file:line", innermost first; "" when empty.
    std::string Text() const;
    bool Empty() const { return size_ == 0; }

    static constexpr std::size_t kMaxFrames = 64;

  private:
    std::array<void*, kMaxFrames> frames_{};
    std::size_t size_ = 0;
};

}  // namespace base::biz
