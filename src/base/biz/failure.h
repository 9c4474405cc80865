#pragma once

#include <stdexcept>
#include <string>

#include "base/biz/call_stack.h"
#include "base/biz/error.h"

namespace base::biz {

// A server-side failure (not a business error): the client gets the server-error envelope
// and the log its text with the stack of the point where it was raised. Library exceptions
// are turned into one where they enter this code, so their stack is the entry point's.
class Failure : public std::runtime_error {
  public:
    explicit Failure(const std::string& message, ErrorCode kind = ErrorCode::Other);
    // With the stack taken by the caller, for helpers that raise on their caller's behalf.
    Failure(const std::string& message, CallStack stack, ErrorCode kind = ErrorCode::Other);
    const CallStack& Stack() const { return stack_; }
    // The kind of the Error the failure was raised for; Other for the rest.
    ErrorCode Kind() const { return kind_; }

  private:
    CallStack stack_;
    ErrorCode kind_;
};

}  // namespace base::biz
