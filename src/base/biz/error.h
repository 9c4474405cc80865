#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace base::biz {

// What kind of failure an Error is, decided where the failure is known (the MySQL, SSH or
// socket call that gave it), so callers choose by kind and never by the message's words.
enum class ErrorCode {
    Other,
    // No such record or object.
    NotFound,
    // The peer cannot be reached: refused, no route, the connection lost.
    Unavailable,
    // The peer was reached or the wait began, and no answer came in time.
    Timeout,
    // Every place of a bounded resource stayed taken, or a limit was reached; trying again
    // later may succeed, and what holds the places is not at fault.
    Exhausted,
    // The peer was reached and refused us: login, host key, privileges.
    Denied,
    // What was asked for is malformed or not allowed in this form.
    Invalid,
};

// An error returned as a value at a library boundary (MySQL, SSH, files, persistence).
class Error {
  public:
    explicit Error(std::string message, ErrorCode kind = ErrorCode::Other, unsigned code = 0)
        : message_(std::move(message)), kind_(kind), code_(code) {}

    const std::string& Message() const { return message_; }
    ErrorCode Kind() const { return kind_; }
    bool Is(ErrorCode kind) const { return kind_ == kind; }
    bool IsNotFound() const { return kind_ == ErrorCode::NotFound; }
    // The library's own error number (a MySQL client or server error, an errno, a libssh
    // code); 0 when there is none.
    unsigned Code() const { return code_; }

  private:
    std::string message_;
    ErrorCode kind_;
    unsigned code_;
};

inline Error NotFoundError() { return Error("record not found", ErrorCode::NotFound); }

template <class T = void>
class Expected;

namespace detail {
// What an Expected<T> takes as its value: anything that converts to T but an error or another
// Expected.
template <class U, class T>
concept ValueOf = std::convertible_to<U, T> && !std::same_as<std::remove_cvref_t<U>, Error> &&
                  !std::same_as<std::remove_cvref_t<U>, Expected<T>>;

// Raises a Failure for reading the value of an Expected that holds err; its stack starts at
// the caller.
[[noreturn]] void RaiseValueOfError(const Error& err);
// Raises a Failure for asking a successful Expected for its error.
[[noreturn]] void RaiseNoError();
}  // namespace detail

// A value of T, or the Error that kept the operation from giving one; Expected<> is the result
// of an operation without a value. There is no conversion to bool on purpose: callers say
// has_error(), so a success never reads as "an error is present" or the other way round.
// Reading the value of one that holds an error raises a Failure (a server error with the
// stack of the read), never undefined behaviour.
template <class T>
class [[nodiscard]] Expected {
  public:
    // ValueOf keeps Expected itself out, so copies and moves are not taken here (clang-tidy 14
    // does not read concepts).
    template <detail::ValueOf<T> U = T>
    // NOLINTNEXTLINE(bugprone-forwarding-reference-overload)
    Expected(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
    Expected(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool has_error() const { return v_.index() == 1; }
    // Only when has_error(); raises a Failure otherwise.
    const Error& error() const {
        if (!has_error()) [[unlikely]] {
            detail::RaiseNoError();
        }
        return *std::get_if<1>(&v_);
    }

    T& value() & { return *checked(); }
    const T& value() const& { return *checked(); }
    T&& value() && { return std::move(*checked()); }
    T& operator*() & { return *checked(); }
    const T& operator*() const& { return *checked(); }
    T&& operator*() && { return std::move(*checked()); }
    T* operator->() { return checked(); }
    const T* operator->() const { return checked(); }

    // The value, or fallback when there is an error.
    template <class U>
    T value_or(U&& fallback) const& {
        return has_error() ? static_cast<T>(std::forward<U>(fallback)) : *std::get_if<0>(&v_);
    }
    template <class U>
    T value_or(U&& fallback) && {
        return has_error() ? static_cast<T>(std::forward<U>(fallback))
                           : std::move(*std::get_if<0>(&v_));
    }

  private:
    T* checked() {
        if (has_error()) [[unlikely]] {
            detail::RaiseValueOfError(error());
        }
        return std::get_if<0>(&v_);
    }
    const T* checked() const {
        if (has_error()) [[unlikely]] {
            detail::RaiseValueOfError(error());
        }
        return std::get_if<0>(&v_);
    }

    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Expected<void> {
  public:
    Expected() = default;
    Expected(Error error) : error_(std::move(error)) {}

    bool has_error() const { return error_.has_value(); }
    // Only when has_error(); raises a Failure otherwise.
    const Error& error() const {
        if (!has_error()) [[unlikely]] {
            detail::RaiseNoError();
        }
        return *error_;
    }
    // Raises the error as a Failure when there is one.
    void value() const {
        if (has_error()) [[unlikely]] {
            detail::RaiseValueOfError(*error_);
        }
    }

  private:
    std::optional<Error> error_;
};

}  // namespace base::biz
