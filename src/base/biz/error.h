#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace base::biz {

// An error returned as a value at a library boundary (MySQL, SSH, files, persistence).
class Error {
  public:
    // NotFound: no such record. Unavailable: the peer cannot be reached (refused, no route,
    // timed out). Denied: the peer was reached and refused us (login, host key). Busy: every
    // place of a bounded resource stayed taken; trying again later may succeed, and what holds
    // the places is not at fault.
    enum class Kind { Other, NotFound, Unavailable, Denied, Busy };

    explicit Error(std::string message, Kind kind = Kind::Other, unsigned code = 0)
        : message_(std::move(message)), kind_(kind), code_(code) {}

    const std::string& Message() const { return message_; }
    bool IsNotFound() const { return kind_ == Kind::NotFound; }
    // The library's own error number (a MySQL client or server error); 0 when there is none.
    unsigned Code() const { return code_; }
    bool IsBusy() const { return kind_ == Kind::Busy; }
    Kind GetKind() const { return kind_; }

  private:
    std::string message_;
    Kind kind_;
    unsigned code_;
};

inline Error NotFoundError() { return Error("record not found", Error::Kind::NotFound); }

template <class T = void>
class Expected;

namespace detail {
// What an Expected<T> takes as its value: anything that converts to T but an error or another
// Expected.
template <class U, class T>
concept ValueOf = std::convertible_to<U, T> && !std::same_as<std::remove_cvref_t<U>, Error> &&
                  !std::same_as<std::remove_cvref_t<U>, Expected<T>>;
}  // namespace detail

// A value of T, or the Error that kept the operation from giving one; Expected<> is the result
// of an operation without a value. There is no conversion to bool on purpose: callers say
// has_error(), so a success never reads as "an error is present" or the other way round.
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
    // Only when has_error().
    const Error& error() const { return *std::get_if<1>(&v_); }

    // The value; only when !has_error().
    T& operator*() & { return *std::get_if<0>(&v_); }
    const T& operator*() const& { return *std::get_if<0>(&v_); }
    T&& operator*() && { return std::move(*std::get_if<0>(&v_)); }
    T* operator->() { return std::get_if<0>(&v_); }
    const T* operator->() const { return std::get_if<0>(&v_); }

  private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Expected<void> {
  public:
    Expected() = default;
    Expected(Error error) : error_(std::move(error)) {}

    bool has_error() const { return error_.has_value(); }
    // Only when has_error().
    const Error& error() const { return *error_; }

  private:
    std::optional<Error> error_;
};

}  // namespace base::biz
