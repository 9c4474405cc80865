#pragma once

#include <array>
#include <complex>
#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/model/json/json.h"

namespace base::model {

namespace detail {
template <class T>
struct IsOptionalT : std::false_type {};
template <class T>
struct IsOptionalT<std::optional<T>> : std::true_type {};
template <class T>
struct IsSmartPtrT : std::false_type {};
template <class T>
struct IsSmartPtrT<std::shared_ptr<T>> : std::true_type {};
template <class T, class D>
struct IsSmartPtrT<std::unique_ptr<T, D>> : std::true_type {};
template <class T>
struct IsComplexT : std::false_type {};
template <class T>
struct IsComplexT<std::complex<T>> : std::true_type {};
template <class T>
struct IsStdArrayT : std::false_type {};
template <class T, std::size_t N>
struct IsStdArrayT<std::array<T, N>> : std::true_type {};

template <class U>
constexpr bool kIsCharPtr = std::same_as<U, const char*> || std::same_as<U, char*>;

// Whether v equals the zero value of its type, compared deeply: a reference or an Any
// only when null, a record or an array when all its parts are zero, a list or a map never
// (one that exists is not the absent one).
template <class T>
bool IsDeepZero(const T& v) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::same_as<U, Any>) {
        return !v.HasValue();
    } else if constexpr (std::same_as<U, std::nullptr_t> || std::same_as<U, std::monostate>) {
        return true;
    } else if constexpr (std::same_as<U, bool>) {
        return !v;
    } else if constexpr (std::is_arithmetic_v<U> || std::is_enum_v<U>) {
        return v == U{};
    } else if constexpr (kIsCharPtr<U>) {
        return v == nullptr || *v == '\0';
    } else if constexpr (std::is_array_v<U> && std::convertible_to<const U&, std::string_view>) {
        return std::string_view(v).empty();
    } else if constexpr (std::same_as<U, std::string> || std::same_as<U, std::string_view>) {
        return v.empty();
    } else if constexpr (IsOptionalT<U>::value) {
        return !v.has_value();
    } else if constexpr (std::is_pointer_v<U> || IsSmartPtrT<U>::value) {
        return v == nullptr;
    } else if constexpr (IsComplexT<U>::value) {
        return v.real() == 0 && v.imag() == 0;
    } else if constexpr (std::same_as<U, DateTime>) {
        return v == DateTime{};
    } else if constexpr (Record<U>) {
        bool zero = true;
        ForEachField(
            v, [&](std::string_view, const auto& member) { zero = zero && IsDeepZero(member); });
        return zero;
    } else if constexpr (std::is_array_v<U> || IsStdArrayT<U>::value) {
        for (const auto& e : v) {
            if (!IsDeepZero(e)) {
                return false;
            }
        }
        return true;
    } else {
        // Lists, maps and other values that exist are not blank.
        return false;
    }
}
}  // namespace detail

// Whether a value is empty or zero: no value, false, 0, 0.0 or minus zero (NaN is not), the
// empty text, a null reference (optional, pointer); an Any by the value it holds (an empty
// Any is blank); anything else when it equals its zero value deeply (see IsDeepZero): a
// record whose fields are all zero, never a list or map that exists.
template <class T>
bool IsBlank(const T& v) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::same_as<U, Any>) {
        return v.IsBlank();
    } else {
        return detail::IsDeepZero(v);
    }
}

}  // namespace base::model
