#pragma once

#include <optional>
#include <utility>

#include "base/biz/error.h"

namespace testing {

// A result as a value (default when absent) and an error (absent on success), so a test can
// check both with one structured binding: auto [out, err] = ValueAndError(cli->Run("true")).
template <class T>
std::pair<T, std::optional<base::biz::Error>> ValueAndError(base::biz::Expected<T> r) {
    if (r.has_error()) {
        return {T{}, r.error()};
    }
    return {std::move(*r), std::nullopt};
}

}  // namespace testing
