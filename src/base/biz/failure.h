#pragma once

#include <stdexcept>
#include <string>

#include "base/biz/call_stack.h"

namespace base::biz {

// A server-side failure (not a business error): the client gets the server-error envelope
// and the log its text with the stack of the point where it was raised. Library exceptions
// are turned into one where they enter this code, so their stack is the entry point's.
class Failure : public std::runtime_error {
  public:
    explicit Failure(const std::string& message);
    // With the stack taken by the caller, for helpers that raise on their caller's behalf.
    Failure(const std::string& message, CallStack stack);
    const CallStack& Stack() const { return stack_; }

  private:
    CallStack stack_;
};

}  // namespace base::biz
