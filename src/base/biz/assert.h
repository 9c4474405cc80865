#pragma once

#include <string_view>

#include "base/biz/error.h"

namespace base::biz {

namespace detail {
[[noreturn]] void RaiseBizError(std::string_view msg);
[[noreturn]] void RaiseFailure(const Error& err);
}  // namespace detail

// Raises a 400 BizError with msg when r holds an error; the error's own text is dropped.
template <class T>
void BizErrIsNil(const Expected<T>& r, std::string_view msg) {
    if (r.has_error()) {
        detail::RaiseBizError(msg);
    }
}
// Raises r's error itself (as a Failure) when it holds one, so the request ends as a server
// error and the log shows the error's text.
template <class T>
void ErrIsNil(const Expected<T>& r) {
    if (r.has_error()) {
        detail::RaiseFailure(r.error());
    }
}
// Raises a 400 BizError with msg when cond is false.
void IsTrue(bool cond, std::string_view msg);
// Raises a 400 BizError with msg when str is empty (blanks are not empty).
void NotEmpty(std::string_view str, std::string_view msg);

// Raises a 400 BizError with msg when data refers to nothing.
template <class T>
void NotNil(const T& data, std::string_view msg) {
    if (!data) {
        IsTrue(false, msg);
    }
}

}  // namespace base::biz
