/*
 * Names the type a MapValue holds by visiting its variant with one overload per alternative, where
 * a reference asks its target for a name in turn.
 */
#include "base/utils/map_value.h"

namespace base::utils {

namespace {

struct TypeNameOf {
    std::string operator()(std::monostate) const { return "nil"; }
    std::string operator()(bool) const { return "bool"; }
    std::string operator()(std::int8_t) const { return "int8"; }
    std::string operator()(std::int16_t) const { return "int16"; }
    std::string operator()(std::int32_t) const { return "int32"; }
    std::string operator()(std::int64_t) const { return "int64"; }
    std::string operator()(std::uint8_t) const { return "uint8"; }
    std::string operator()(std::uint16_t) const { return "uint16"; }
    std::string operator()(std::uint32_t) const { return "uint32"; }
    std::string operator()(std::uint64_t) const { return "uint64"; }
    std::string operator()(float) const { return "float32"; }
    std::string operator()(double) const { return "float64"; }
    std::string operator()(const std::string&) const { return "string"; }
    std::string operator()(const MapValue::Bytes&) const { return "[]uint8"; }
    // Each reference in a chain adds one star: a reference to a reference to an int32 gives
    // **int32, and a null one gives *nil. The recursion ends at a null target or a value that is
    // not a Ref, so references must not form a cycle.
    std::string operator()(const MapValue::Ref& ref) const {
        return "*" + (ref.target ? ref.target->TypeName() : std::string("nil"));
    }
    std::string operator()(const MapValue::Other& other) const { return other.typeName; }
};

}  // namespace

std::string MapValue::TypeName() const { return std::visit(TypeNameOf{}, value_); }

}  // namespace base::utils
