#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/biz/error.h"

namespace base::biz {

// Raises a 400 BizError with msg when err is present; err's own text is dropped.
void BizErrIsNil(const MaybeError& err, std::string_view msg);
// Raises err itself (as a Failure) when present, so the request ends as a server error.
void ErrIsNil(const MaybeError& err, std::string_view msg);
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
