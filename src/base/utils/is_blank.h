#pragma once

#include <cmath>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/model/json.h"

namespace base::utils {

namespace detail {
template <class T>
struct IsOptionalT : std::false_type {};
template <class T>
struct IsOptionalT<std::optional<T>> : std::true_type {};
}  // namespace detail

// Whether a value is empty or zero: false, 0, minus zero (not NaN), "", an absent optional,
// a null pointer, an empty Any; a record when every field is blank. A present list or map is
// never blank (an absent one is an empty optional).
template <class T>
bool IsBlank(const T& v) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::same_as<U, model::Any>) {
        return v.IsBlank();
    } else if constexpr (std::same_as<U, std::nullptr_t>) {
        return true;
    } else if constexpr (std::same_as<U, bool>) {
        return !v;
    } else if constexpr (std::floating_point<U>) {
        return v == 0;
    } else if constexpr (std::integral<U>) {
        return v == 0;
    } else if constexpr (std::convertible_to<const U&, std::string_view>) {
        return std::string_view(v).empty();
    } else if constexpr (detail::IsOptionalT<U>::value) {
        return !v.has_value();
    } else if constexpr (std::is_pointer_v<U> || model::detail::IsSmartPtr<U>::value) {
        return v == nullptr;
    } else if constexpr (std::same_as<U, model::DateTime>) {
        return v == model::DateTime{};
    } else if constexpr (model::Record<U>) {
        bool blank = true;
        model::ForEachField(v, [&](std::string_view, const auto& member) {
            blank = blank && IsBlank(member);
        });
        return blank;
    } else {
        // Lists, maps and other values that exist are not blank.
        return false;
    }
}

}  // namespace base::utils
