#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace base::utils {

// One value of a ValueMap: null, a boolean, a number of a fixed width, a text, a byte
// sequence, a reference to another value, or a value of some other kind known by its type
// name only (which no field rule converts).
class MapValue {
  public:
    using Bytes = std::vector<unsigned char>;

    // A reference to another value, owned by the caller; null when target is null.
    struct Ref {
        const MapValue* target = nullptr;
        bool operator==(const Ref&) const = default;
    };

    // A value no conversion takes (a list, a map, a record, ...), named for the messages.
    struct Other {
        std::string typeName;
        bool operator==(const Other&) const = default;
    };

    using Storage = std::variant<std::monostate, bool, std::int8_t, std::int16_t, std::int32_t,
                                 std::int64_t, std::uint8_t, std::uint16_t, std::uint32_t,
                                 std::uint64_t, float, double, std::string, Bytes, Ref, Other>;

    MapValue() = default;
    MapValue(std::nullptr_t) {}
    MapValue(bool b) : value_(b) {}
    // Integers of any type are kept at their own width and signedness.
    template <std::integral T>
    requires(!std::same_as<T, bool>) MapValue(T n) : value_(fixedWidth(n)) {}
    MapValue(float f) : value_(f) {}
    MapValue(double f) : value_(f) {}
    MapValue(std::string text) : value_(std::move(text)) {}
    MapValue(std::string_view text) : value_(std::string(text)) {}
    MapValue(const char* text) : value_(std::string(text)) {}
    MapValue(Bytes bytes) : value_(std::move(bytes)) {}
    MapValue(Ref ref) : value_(ref) {}
    MapValue(Other other) : value_(std::move(other)) {}

    const Storage& Value() const { return value_; }
    bool IsNull() const { return std::holds_alternative<std::monostate>(value_); }

    // The held value when it is a T, otherwise null.
    template <class T>
    const T* As() const {
        return std::get_if<T>(&value_);
    }

    // The type name used in conversion messages: "bool", "int8" ... "int64", "uint8" ...
    // "uint64", "float32", "float64", "string", "[]uint8", "*" followed by the referenced
    // value's name, or the name an Other carries.
    std::string TypeName() const;

    bool operator==(const MapValue&) const = default;

  private:
    template <class T>
    static auto fixedWidth(T n) {
        if constexpr (std::is_signed_v<T>) {
            if constexpr (sizeof(T) == 1) {
                return static_cast<std::int8_t>(n);
            } else if constexpr (sizeof(T) == 2) {
                return static_cast<std::int16_t>(n);
            } else if constexpr (sizeof(T) == 4) {
                return static_cast<std::int32_t>(n);
            } else {
                static_assert(sizeof(T) == 8, "integers up to 64 bits");
                return static_cast<std::int64_t>(n);
            }
        } else {
            if constexpr (sizeof(T) == 1) {
                return static_cast<std::uint8_t>(n);
            } else if constexpr (sizeof(T) == 2) {
                return static_cast<std::uint16_t>(n);
            } else if constexpr (sizeof(T) == 4) {
                return static_cast<std::uint32_t>(n);
            } else {
                static_assert(sizeof(T) == 8, "integers up to 64 bits");
                return static_cast<std::uint64_t>(n);
            }
        }
    }

    Storage value_;
};

// Named values: the result of template extraction and the input of Map2Struct.
using ValueMap = std::map<std::string, MapValue>;

}  // namespace base::utils
