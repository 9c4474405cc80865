#pragma once

#include <stdexcept>
#include <string>

#include "base/biz/call_stack.h"

namespace base::biz {

// A server-side failure (not a business error) that remembers where it was raised.
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message);
    const CallStack& Stack() const { return stack_; }

  private:
    CallStack stack_;
};

// A failure raised as a bare text; the pipeline treats it apart from error objects.
class TextFailure {
public:
    explicit TextFailure(std::string text);
    const std::string& Text() const { return text_; }
    const CallStack& Stack() const { return stack_; }

  private:
    std::string text_;
    CallStack stack_;
};

[[noreturn]] void RaiseText(std::string text);

}  // namespace base::biz
