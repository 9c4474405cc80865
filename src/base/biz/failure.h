#pragma once

#include <stdexcept>
#include <string>

namespace base::biz {

// A server-side failure (not a business error) that remembers where it was raised.
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message);
    const std::string& StackTrace() const { return stack_; }

private:
    std::string stack_;
};

// A failure raised as a bare text; the pipeline treats it apart from error objects.
class TextFailure {
public:
    explicit TextFailure(std::string text);
    const std::string& Text() const { return text_; }
    const std::string& StackTrace() const { return stack_; }

private:
    std::string text_;
    std::string stack_;
};

// The current call stack as text, one frame per line.
std::string CurrentStackTrace();

[[noreturn]] void RaiseText(std::string text);

}  // namespace base::biz
