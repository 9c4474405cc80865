#pragma once

#include <array>
#include <complex>
#include <concepts>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "base/biz/error.h"
#include "base/model/json/date_time.h"
#include "base/model/json/record.h"
#include "base/utils/map_value.h"

namespace base::model {

class Any;
using utils::MapValue;
using utils::ValueMap;

// The name with each "_" turned into a blank, every word start title-cased (a word starts
// at the beginning and after a separator: any ASCII character but letters, digits and "_",
// or white space beyond ASCII), and then every blank removed: cpu_rate -> CpuRate.
std::string Case2Camel(std::string_view name);

// Fills the described record *target from m: each key names the field whose name equals
// the key title-cased (and, when it holds "_", camel-cased by Case2Camel); each value is
// converted by the field's kind:
//   signed and unsigned integers, float and double: from booleans, numbers and number texts
//   (radix prefixes for integers; a text out of the field's range is refused);
//   std::string: from booleans, numbers, texts and bytes;
//   std::optional, std::unique_ptr, std::shared_ptr: the referenced value by these rules,
//   created when absent, reset by a null reference;
//   anything else (bool, records, DateTime, lists, maps, Any) is refused as unsupported.
// Null values and keys that name no field are skipped. A key "a.b.x" is removed from m and
// fills field x of the record the field path a.b refers to (created when null). Returns the
// first error met; fields set before it keep their new values. A null target gives
// "to value is unaddressable".
template <model::Record T>
biz::Expected<> Map2Struct(ValueMap& m, T* target);

namespace detail {

// Title-casing of a map key, and the field name a key stands for.
std::string TitleCase(std::string_view s);
std::string FieldNameOfKey(std::string_view key);

// Removes the dotted keys from m, grouped by the part before their last ".": for
// "a.b.x" -> v the result holds result["a.b"]["x"] = v.
std::map<std::string, ValueMap> getInnerStructMaps(ValueMap& m);

biz::Error UnsupportedType(std::string_view name, std::string_view kind);
biz::Error NotStruct(std::string_view prefix);

// Conversions of a source value (already followed once, not null) for one field kind; the
// field's width and type name come from its declaration.
biz::Expected<> decodeInt(std::string_view name, const MapValue& data, int bits,
                          std::string_view typeName, std::int64_t& out);
biz::Expected<> decodeUint(std::string_view name, const MapValue& data, int bits,
                           std::string_view typeName, std::uint64_t& out);
biz::Expected<> decodeFloat(std::string_view name, const MapValue& data, int bits,
                            std::string_view typeName, double& out);
biz::Expected<> decodeString(std::string_view name, const MapValue& data, std::string& out);

template <class T>
struct RefTraits {
    static constexpr bool kIsRef = false;
};
template <class E>
struct RefTraits<std::optional<E>> {
    static constexpr bool kIsRef = !std::is_const_v<E>;
    using Elem = E;
    static void Create(std::optional<E>& r) { r.emplace(); }
    static void Store(std::optional<E>& r, E&& v) { r = std::move(v); }
};
template <class E>
struct RefTraits<std::unique_ptr<E>> {
    static constexpr bool kIsRef = !std::is_const_v<E> && !std::is_array_v<E>;
    using Elem = E;
    static void Create(std::unique_ptr<E>& r) { r = std::make_unique<E>(); }
    static void Store(std::unique_ptr<E>& r, E&& v) { r = std::make_unique<E>(std::move(v)); }
};
template <class E>
struct RefTraits<std::shared_ptr<E>> {
    static constexpr bool kIsRef = !std::is_const_v<E> && !std::is_array_v<E>;
    using Elem = E;
    static void Create(std::shared_ptr<E>& r) { r = std::make_shared<E>(); }
    static void Store(std::shared_ptr<E>& r, E&& v) { r = std::make_shared<E>(std::move(v)); }
};

// A field that refers to a value: the reference rules apply to it.
template <class T>
concept ReferenceField =
    RefTraits<T>::kIsRef && std::default_initializable<typename RefTraits<T>::Elem>;

template <class T>
struct IsComplex : std::false_type {};
template <class T>
struct IsComplex<std::complex<T>> : std::true_type {};
template <class T>
struct IsList : std::false_type {};
template <class T, class A>
struct IsList<std::vector<T, A>> : std::true_type {};
template <class T, class A>
struct IsList<std::deque<T, A>> : std::true_type {};
template <class T, class A>
struct IsList<std::list<T, A>> : std::true_type {};
template <class T>
struct IsArray : std::is_array<T> {};
template <class T, std::size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class C, class A>
struct IsMap<std::multimap<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct IsMap<std::unordered_map<K, V, H, E, A>> : std::true_type {};
template <class K, class C, class A>
struct IsMap<std::set<K, C, A>> : std::true_type {};
template <class K, class H, class E, class A>
struct IsMap<std::unordered_set<K, H, E, A>> : std::true_type {};
template <class T>
struct IsVariant : std::false_type {};
template <class... Ts>
struct IsVariant<std::variant<Ts...>> : std::true_type {};

// The kind name of a field type no rule converts.
template <class M>
constexpr std::string_view KindName() {
    if constexpr (std::same_as<M, bool>) {
        return "bool";
    } else if constexpr (IsComplex<M>::value) {
        return sizeof(M) == 2 * sizeof(float) ? "complex64" : "complex128";
    } else if constexpr (IsList<M>::value) {
        return "slice";
    } else if constexpr (IsArray<M>::value) {
        return "array";
    } else if constexpr (IsMap<M>::value) {
        return "map";
    } else if constexpr (std::same_as<M, model::Any> || IsVariant<M>::value) {
        return "interface";
    } else if constexpr (std::is_pointer_v<M> || std::is_member_pointer_v<M> ||
                         RefTraits<M>::kIsRef || requires { typename M::element_type; }) {
        return std::is_function_v<std::remove_pointer_t<M>> ? "func" : "ptr";
    } else {
        return "struct";
    }
}

// The type name of a field type the conversion rules take.
template <class M>
constexpr std::string_view TypeName() {
    if constexpr (std::is_enum_v<M>) {
        return TypeName<std::underlying_type_t<M>>();
    } else if constexpr (std::floating_point<M>) {
        return sizeof(M) == sizeof(float) ? "float32" : "float64";
    } else if constexpr (std::signed_integral<M>) {
        constexpr std::array<std::string_view, 4> names{"int8", "int16", "int32", "int64"};
        return names[sizeof(M) == 1 ? 0 : sizeof(M) == 2 ? 1 : sizeof(M) == 4 ? 2 : 3];
    } else if constexpr (std::unsigned_integral<M>) {
        constexpr std::array<std::string_view, 4> names{"uint8", "uint16", "uint32", "uint64"};
        return names[sizeof(M) == 1 ? 0 : sizeof(M) == 2 ? 1 : sizeof(M) == 4 ? 2 : 3];
    } else {
        return "string";
    }
}

// The integer type an integer or enumeration field is stored as.
template <class M>
struct IntegerOf {
    using type = M;
};
template <class M>
requires std::is_enum_v<M>
struct IntegerOf<M> {
    using type = std::underlying_type_t<M>;
};

template <class M>
constexpr int Bits() {
    return static_cast<int>(8 * sizeof(M));
}

// Converts data (followed once, not null) into field by the field's kind.
template <class M>
biz::Expected<> decodeValue(std::string_view name, const MapValue& data, M& field);

// The reference rules: a null field gets a new value only when the conversion succeeds.
template <ReferenceField M>
biz::Expected<> decodePtr(std::string_view name, const MapValue& data, M& field) {
    using R = RefTraits<M>;
    using E = typename R::Elem;
    if (!field) {
        E value{};
        if (auto err = decodeValue(name, data, value); err.has_error()) {
            return err;
        }
        R::Store(field, std::move(value));
        return {};
    }
    return decodeValue(name, data, *field);
}

template <class M>
biz::Expected<> decodeValue(std::string_view name, const MapValue& data, M& field) {
    if constexpr (std::same_as<M, bool>) {
        return UnsupportedType(name, "bool");
    } else if constexpr ((std::integral<M> || std::is_enum_v<M>)) {
        using I = typename IntegerOf<M>::type;
        if constexpr (std::same_as<I, bool>) {
            return UnsupportedType(name, "bool");
        } else if constexpr (std::is_signed_v<I>) {
            std::int64_t v = 0;
            if (auto err = decodeInt(name, data, Bits<I>(), TypeName<I>(), v); err.has_error()) {
                return err;
            }
            field = static_cast<M>(static_cast<I>(v));
        } else {
            std::uint64_t v = 0;
            if (auto err = decodeUint(name, data, Bits<I>(), TypeName<I>(), v); err.has_error()) {
                return err;
            }
            field = static_cast<M>(static_cast<I>(v));
        }
        return {};
    } else if constexpr (std::same_as<M, float> || std::same_as<M, double>) {
        double v = 0;
        if (auto err = decodeFloat(name, data, Bits<M>(), TypeName<M>(), v); err.has_error()) {
            return err;
        }
        field = static_cast<M>(v);
        return {};
    } else if constexpr (std::same_as<M, std::string>) {
        return decodeString(name, data, field);
    } else if constexpr (ReferenceField<M>) {
        return decodePtr(name, data, field);
    } else {
        return UnsupportedType(name, KindName<M>());
    }
}

// Converts one map value into a field: a reference source is followed once, and a null
// reference resets a reference field and leaves any other field unchanged.
template <class M>
biz::Expected<> decode(std::string_view name, const MapValue& data, M& field) {
    const MapValue* source = &data;
    if (const auto* ref = data.As<MapValue::Ref>()) {
        if (ref->target == nullptr || ref->target->IsNull()) {
            if constexpr (ReferenceField<M>) {
                field = M{};
            }
            return {};
        }
        source = ref->target;
    }
    return decodeValue(name, *source, field);
}

// Calls onField(field) on the field that the path names, starting at rec: each segment
// names a field exactly; a null reference to a record on the way is given a new record,
// and a record held directly is stepped into. Calls nothing when the path reaches no field
// or the field cannot be set.
template <model::Record R, class F>
void getFieldValueByPath(R& rec, std::span<const std::string_view> path, F& onField) {
    bool found = false;
    model::ForEachField(rec, [&](std::string_view fieldName, auto& member) {
        using M = std::remove_reference_t<decltype(member)>;
        if (found || fieldName != path.front()) {
            return;
        }
        found = true;
        if constexpr (!std::is_const_v<M>) {
            if (path.size() == 1) {
                onField(member);
                return;
            }
            if constexpr (ReferenceField<M>) {
                using E = typename RefTraits<M>::Elem;
                if constexpr (model::Record<E>) {
                    if (!member) {
                        RefTraits<M>::Create(member);
                    }
                    getFieldValueByPath(*member, path.subspan(1), onField);
                }
            } else if constexpr (model::Record<M>) {
                getFieldValueByPath(member, path.subspan(1), onField);
            }
        }
    });
}

// Fills the record that a dotted prefix names from its sub-map.
template <class M>
biz::Expected<> fillInner(std::string_view prefix, ValueMap& sub, M& field) {
    if constexpr (ReferenceField<M>) {
        using E = typename RefTraits<M>::Elem;
        if constexpr (model::Record<E>) {
            if (!field) {
                RefTraits<M>::Create(field);
            }
            return Map2Struct(sub, &*field);
        } else {
            return NotStruct(prefix);
        }
    } else if constexpr (model::Record<M>) {
        // A record held directly is filled in place.
        return Map2Struct(sub, &field);
    } else {
        return NotStruct(prefix);
    }
}

std::vector<std::string_view> SplitPath(std::string_view prefix);

}  // namespace detail

template <model::Record T>
biz::Expected<> Map2Struct(ValueMap& m, T* target) {
    if constexpr (std::is_const_v<T>) {
        return biz::Error("to value is unaddressable");
    } else {
        if (target == nullptr) {
            return biz::Error("to value is unaddressable");
        }

        // Dotted keys fill the records that their prefix names.
        // Named references, not structured bindings: clang before 16 cannot capture those.
        for (auto& inner : detail::getInnerStructMaps(m)) {
            const auto& prefix = inner.first;
            auto& sub = inner.second;
            biz::Expected<> err;
            auto onField = [&](auto& field) { err = detail::fillInner(prefix, sub, field); };
            const std::vector<std::string_view> path = detail::SplitPath(prefix);
            detail::getFieldValueByPath(*target, std::span<const std::string_view>(path), onField);
            if (err.has_error()) {
                return err;
            }
        }

        for (const auto& entry : m) {
            const auto& key = entry.first;
            const auto& value = entry.second;
            if (value.IsNull()) {
                continue;
            }
            const std::string name = detail::FieldNameOfKey(key);
            bool found = false;
            biz::Expected<> err;
            model::ForEachField(*target, [&](std::string_view fieldName, auto& member) {
                if (found || fieldName != name) {
                    return;
                }
                found = true;
                if constexpr (!std::is_const_v<std::remove_reference_t<decltype(member)>>) {
                    err = detail::decode(name, value, member);
                }
            });
            if (err.has_error()) {
                return err;
            }
        }
        return {};
    }
}

}  // namespace base::model
