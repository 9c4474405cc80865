#include "base/biz/assert.h"
#include "base/biz/biz_error.h"
#include "base/biz/failure.h"

namespace base::biz {

BizError NewBizErr(std::string msg) { return BizError(400, std::move(msg)); }

BizError NewBizErrCode(std::int16_t code, std::string msg) {
    return BizError(code, std::move(msg));
}

// The stacks start at the code that raised, not at the constructor.
Failure::Failure(const std::string& message, ErrorCode kind)
    : std::runtime_error(message), stack_(CallStack::Capture(1)), kind_(kind) {}

Failure::Failure(const std::string& message, CallStack stack, ErrorCode kind)
    : std::runtime_error(message), stack_(stack), kind_(kind) {}

namespace detail {
void RaiseBizError(std::string_view msg) { throw NewBizErr(std::string(msg)); }
void RaiseFailure(const Error& err) { throw Failure(err.Message(), err.Kind()); }
// noinline: the stack taken here starts at the code that read the value.
__attribute__((noinline)) void RaiseValueOfError(const Error& err) {
    throw Failure("the value of a failed result was read: " + err.Message(), CallStack::Capture(1),
                  err.Kind());
}
__attribute__((noinline)) void RaiseNoError() {
    throw Failure("the error of a successful result was read", CallStack::Capture(1));
}
}  // namespace detail

void IsTrue(bool cond, std::string_view msg) {
    if (!cond) {
        throw NewBizErr(std::string(msg));
    }
}

void NotEmpty(std::string_view str, std::string_view msg) { IsTrue(!str.empty(), msg); }

}  // namespace base::biz
