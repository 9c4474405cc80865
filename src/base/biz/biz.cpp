#include "base/biz/assert.h"
#include "base/biz/biz_error.h"
#include "base/biz/failure.h"

namespace base::biz {

BizError NewBizErr(std::string msg) { return BizError(400, std::move(msg)); }

BizError NewBizErrCode(std::int16_t code, std::string msg) {
    return BizError(code, std::move(msg));
}

// The stacks start at the code that raised, not at the constructor.
Failure::Failure(const std::string& message)
    : std::runtime_error(message), stack_(CallStack::Capture(1)) {}

TextFailure::TextFailure(std::string text)
    : text_(std::move(text)), stack_(CallStack::Capture(1)) {}

void RaiseText(std::string text) { throw TextFailure(std::move(text)); }

void BizErrIsNil(const MaybeError& err, std::string_view msg) {
    if (err) {
        throw NewBizErr(std::string(msg));
    }
}

void ErrIsNil(const MaybeError& err, std::string_view) {
    if (err) {
        throw Failure(err->Message());
    }
}

void IsTrue(bool cond, std::string_view msg) {
    if (!cond) {
        throw NewBizErr(std::string(msg));
    }
}

void NotEmpty(std::string_view str, std::string_view msg) { IsTrue(!str.empty(), msg); }

}  // namespace base::biz
