#pragma once

#include <boost/describe.hpp>
#include <boost/mp11.hpp>
#include <string>
#include <string_view>
#include <type_traits>

// Describes a record once: the field list drives JSON order and keys, column names and
// map-to-record decoding. Use at namespace scope, in the record's own namespace.
//   OPS_RECORD(Account, (Model), (Username, Password, Status))
#define OPS_RECORD(Type, Bases, Members)        \
    BOOST_DESCRIBE_STRUCT(Type, Bases, Members) \
    [[maybe_unused]] constexpr std::string_view opsRecordNameOf(const Type*) { return #Type; }

namespace base::model {

template <class T>
concept Record = boost::describe::has_describe_members<std::remove_cv_t<T>>::value;

// The record type's own name, as written in OPS_RECORD.
template <Record T>
constexpr std::string_view RecordName() {
    return opsRecordNameOf(static_cast<const T*>(nullptr));
}

// Calls f(fieldName, member) for every public field, base records' fields first.
template <Record T, class F>
void ForEachField(T& obj, F&& f) {
    using Plain = std::remove_cv_t<T>;
    using Members = boost::describe::describe_members<Plain, boost::describe::mod_public |
                                                                 boost::describe::mod_inherited>;
    boost::mp11::mp_for_each<Members>([&](auto d) { f(std::string_view(d.name), obj.*d.pointer); });
}

// Key policy of a record's JSON form. By default a field's key is its name with the first
// letter in lower case (CreateTime -> createTime). A record may declare
//   static constexpr bool kJsonFieldNames = true;            // keys are the field names
//   static constexpr std::string_view JsonRename(std::string_view field);
// where JsonRename returns "" for the default, "-" to leave the field out, or the key.
template <Record T>
std::string JsonKeyOf(std::string_view field) {
    if constexpr (requires { T::JsonRename(field); }) {
        std::string_view renamed = T::JsonRename(field);
        if (renamed == "-") {
            return {};
        }
        if (!renamed.empty()) {
            return std::string(renamed);
        }
    }
    std::string key(field);
    if constexpr (requires { T::kJsonFieldNames; }) {
        if (T::kJsonFieldNames) {
            return key;
        }
    }
    if (!key.empty() && key[0] >= 'A' && key[0] <= 'Z') {
        key[0] = static_cast<char>(key[0] - 'A' + 'a');
    }
    return key;
}

}  // namespace base::model
