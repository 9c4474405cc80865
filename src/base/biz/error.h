#pragma once

#include <optional>
#include <string>
#include <utility>

namespace base::biz {

// An error returned as a value (persistence, queries, SSH). Raised only by the assertions.
class Error {
public:
    enum class Kind { Other, NotFound };

    explicit Error(std::string message, Kind kind = Kind::Other)
        : message_(std::move(message)), kind_(kind) {}

    const std::string& Message() const { return message_; }
    bool IsNotFound() const { return kind_ == Kind::NotFound; }

private:
    std::string message_;
    Kind kind_;
};

// Absent when the operation succeeded.
using MaybeError = std::optional<Error>;

inline Error NotFoundError() { return Error("record not found", Error::Kind::NotFound); }

}  // namespace base::biz
