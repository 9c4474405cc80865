#pragma once

#include <algorithm>
#include <array>
#include <boost/describe.hpp>
#include <boost/mp11.hpp>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/model/json/date_time.h"
#include "base/model/json/json_writer.h"
#include "base/model/json/record.h"

namespace base::model {

template <class T>
bool IsBlank(const T& v);

template <class T>
void WriteJson(JsonWriter& w, const T& v);

class Any;

namespace detail {
// What Any keeps in a holder of its own; C texts become std::string instead.
template <class T>
concept HeldByAny =
    !std::same_as<std::decay_t<T>, Any> && !std::same_as<std::decay_t<T>, std::nullptr_t> &&
    !std::same_as<std::decay_t<T>, const char*> && !std::same_as<std::decay_t<T>, char*>;
}  // namespace detail

// Any value: what a domain function leaves in ResData or ReqParam. Empty means absent (null).
class Any {
  public:
    Any() = default;
    Any(std::nullptr_t) {}

    // HeldByAny keeps Any itself out, so copies and moves are not taken here (clang-tidy 14
    // does not read concepts).
    template <detail::HeldByAny T>
    // NOLINTNEXTLINE(bugprone-forwarding-reference-overload)
    Any(T&& value) : holder_(std::make_shared<Holder<std::decay_t<T>>>(std::forward<T>(value))) {}

    // C texts (literals, buffers) are copied into a std::string; a null pointer is absent.
    Any(const char* text) {
        if (text != nullptr) {
            holder_ = std::make_shared<Holder<std::string>>(std::string(text));
        }
    }

    bool HasValue() const { return holder_ != nullptr; }
    void WriteJson(JsonWriter& w) const {
        if (holder_) {
            holder_->write(w);
        } else {
            w.Null();
        }
    }
    bool IsBlank() const { return !holder_ || holder_->blank(); }

    // The held value when it is a T, otherwise null.
    template <class T>
    const T* As() const {
        if (holder_ && holder_->type() == typeid(T)) {
            return &static_cast<const Holder<T>*>(holder_.get())->value;
        }
        return nullptr;
    }
    template <class T>
    T* As() {
        if (holder_ && holder_->type() == typeid(T)) {
            return &const_cast<Holder<T>*>(static_cast<const Holder<T>*>(holder_.get()))->value;
        }
        return nullptr;
    }

  private:
    struct HolderBase {
        virtual ~HolderBase() = default;
        virtual void write(JsonWriter& w) const = 0;
        virtual bool blank() const = 0;
        virtual const std::type_info& type() const = 0;
    };
    template <class T>
    struct Holder final : HolderBase {
        explicit Holder(T v) : value(std::move(v)) {}
        void write(JsonWriter& w) const override { model::WriteJson(w, value); }
        bool blank() const override { return model::IsBlank(value); }
        const std::type_info& type() const override { return typeid(T); }
        T value;
    };

    std::shared_ptr<HolderBase> holder_;
};

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
// Maps written as JSON objects: keys are texts, or integers written as their decimal text.
template <class K>
concept JsonMapKey = std::same_as<K, std::string> ||
    (std::integral<K> && !std::same_as<K, bool> && !std::same_as<K, char>);
template <class T>
struct IsStringMap : std::false_type {};
template <JsonMapKey K, class V, class C, class A>
struct IsStringMap<std::map<K, V, C, A>> : std::true_type {};
template <JsonMapKey K, class V, class H, class E, class A>
struct IsStringMap<std::unordered_map<K, V, H, E, A>> : std::true_type {};
// Whether iterating the map already gives its text keys in ascending byte order.
template <class T>
struct IsByteOrderedMap : std::false_type {};
template <class V, class A>
struct IsByteOrderedMap<std::map<std::string, V, std::less<std::string>, A>> : std::true_type {};
template <class V, class A>
struct IsByteOrderedMap<std::map<std::string, V, std::less<>, A>> : std::true_type {};
template <class T>
struct IsSmartPtr : std::false_type {};
template <class T>
struct IsSmartPtr<std::shared_ptr<T>> : std::true_type {};
template <class T, class D>
struct IsSmartPtr<std::unique_ptr<T, D>> : std::true_type {};

template <class T>
constexpr bool kIsCharPointer = std::same_as<T, const char*> || std::same_as<T, char*>;

// Text keys are viewed in place; integer keys are turned into their decimal text.
template <class K>
auto MapKeyText(const K& key) {
    if constexpr (std::same_as<K, std::string>) {
        return std::string_view(key);
    } else {
        return std::to_string(key);
    }
}

template <Record U>
using JsonMembers = boost::describe::describe_members<U, boost::describe::mod_public |
                                                             boost::describe::mod_inherited>;

// The encoded `"key":` of every field of U in declaration order ("" for a field left out),
// made once per record type.
template <Record U>
const auto& EncodedRecordKeys() {
    static const auto keys = [] {
        std::array<std::string, boost::mp11::mp_size<JsonMembers<U>>::value> k;
        std::size_t i = 0;
        boost::mp11::mp_for_each<JsonMembers<U>>([&](auto d) {
            std::string key = JsonKeyOf<U>(d.name);
            if (!key.empty()) {
                AppendJsonKey(k[i], key);
            }
            ++i;
        });
        return k;
    }();
    return keys;
}
}  // namespace detail

// Writes any supported value: bool, integers, float/double, text, DateTime, optional (absent
// is null), pointers (null is null), vectors (always a list, [] when empty), maps keyed by
// text or by integers (written as their decimal text; keys in ascending byte order), Any, described
// records (fields in declaration order, keys by JsonKeyOf), and types with a member `void
// WriteJson(JsonWriter&) const`.
template <class T>
void WriteJson(JsonWriter& w, const T& v) {
    using U = std::remove_cvref_t<T>;
    if constexpr (requires { v.WriteJson(w); }) {
        v.WriteJson(w);
    } else if constexpr (std::same_as<U, std::nullptr_t>) {
        w.Null();
    } else if constexpr (detail::kIsCharPointer<U>) {
        if (v) {
            w.String(v);
        } else {
            w.Null();
        }
    } else if constexpr (std::same_as<U, bool>) {
        w.Bool(v);
    } else if constexpr (std::same_as<U, float>) {
        w.Float32(v);
    } else if constexpr (std::floating_point<U>) {
        w.Float64(static_cast<double>(v));
    } else if constexpr (std::signed_integral<U>) {
        w.Int(static_cast<std::int64_t>(v));
    } else if constexpr (std::unsigned_integral<U>) {
        w.Uint(static_cast<std::uint64_t>(v));
    } else if constexpr (std::convertible_to<const U&, std::string_view>) {
        w.String(std::string_view(v));
    } else if constexpr (std::same_as<U, DateTime>) {
        w.Time(v);
    } else if constexpr (detail::IsOptional<U>::value || detail::IsSmartPtr<U>::value ||
                         std::is_pointer_v<U>) {
        if (v) {
            WriteJson(w, *v);
        } else {
            w.Null();
        }
    } else if constexpr (detail::IsVector<U>::value) {
        w.BeginArray();
        for (const auto& e : v) {
            WriteJson(w, e);
        }
        w.EndArray();
    } else if constexpr (detail::IsByteOrderedMap<U>::value) {
        w.BeginObject();
        for (const auto& [key, value] : v) {
            w.Key(key);
            WriteJson(w, value);
        }
        w.EndObject();
    } else if constexpr (detail::IsStringMap<U>::value) {
        // std::string compares bytes as unsigned char, which is the wire order of keys.
        using KeyText = decltype(detail::MapKeyText(std::declval<const typename U::key_type&>()));
        std::vector<std::pair<KeyText, const typename U::mapped_type*>> entries;
        entries.reserve(v.size());
        for (const auto& [key, value] : v) {
            entries.emplace_back(detail::MapKeyText(key), &value);
        }
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        w.BeginObject();
        for (const auto& [key, value] : entries) {
            w.Key(key);
            WriteJson(w, *value);
        }
        w.EndObject();
    } else if constexpr (Record<U>) {
        const auto& keys = detail::EncodedRecordKeys<U>();
        std::size_t i = 0;
        w.BeginObject();
        boost::mp11::mp_for_each<detail::JsonMembers<U>>([&](auto d) {
            const std::string& key = keys[i++];
            if (!key.empty()) {
                w.RawKey(key);
                WriteJson(w, v.*d.pointer);
            }
        });
        w.EndObject();
    } else {
        static_assert(sizeof(U) == 0, "no JSON form for this type");
    }
}

// The JSON text of v; throws JsonError when v cannot be written (nothing partial is returned).
template <class T>
std::string ToJson(const T& v) {
    std::string out;
    JsonWriter w(out);
    WriteJson(w, v);
    return out;
}

}  // namespace base::model

#include "base/model/json/is_blank.h"
