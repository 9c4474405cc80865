/*
 * Converts loosely typed map values into the integers, floats and strings that struct fields take,
 * and turns map keys into field names. The decode functions share one path: getKind folds the
 * value's type into a few kinds, a switch converts it or returns an error, and the result goes to
 * an out parameter. Null and other kinds without a case end in the unconvertible error. The name
 * helpers title-case keys, remove underscores, and split dotted keys and paths so that nested
 * values can be grouped under their parent.
 */
#include "base/model/decode/map2struct.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "base/utils/number_text.h"
#include "base/utils/utf8.h"

namespace base::model {

namespace {

// Decides where TitleCase sees a new word. The underscore counts as part of a word, so "user_name"
// is one word until Case2Camel turns the underscore into a blank.
bool isSeparator(char32_t r) {
    if (r <= 0x7F) {
        bool wordChar =
            (r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || r == '_';
        return !wordChar;
    }
    // Beyond ASCII only white space separates words.
    return r == 0x85 || r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 ||
           r == 0x2029 || r == 0x202F || r == 0x205F || r == 0x3000;
}

// Title case of the character that starts a word. Letters beyond ASCII keep their form,
// except the two whose title case is an ASCII letter (dotless i, long s).
char32_t toTitle(char32_t r) {
    if (r >= 'a' && r <= 'z') {
        return r - 'a' + 'A';
    }
    if (r == 0x131) {
        return 'I';
    }
    if (r == 0x17F) {
        return 'S';
    }
    return r;
}

enum class SourceKind { Null, Bool, Int, Uint, Float, String, Bytes, Other };

// A kind with its payload: only the member that belongs to kind carries the value, the others keep
// their defaults. text is a view into the MapValue it was taken from, so a Source must not outlive
// that value.
struct Source {
    SourceKind kind = SourceKind::Other;
    bool b = false;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double f = 0;
    std::string_view text;
};

// The value with its width folded away: all signed widths are one kind, all unsigned
// widths one, both float widths one.
Source getKind(const MapValue& data) {
    Source s;
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::same_as<V, std::monostate>) {
                s.kind = SourceKind::Null;
            } else if constexpr (std::same_as<V, bool>) {
                // bool also satisfies unsigned_integral, so it has to be tested before the integer
                // branches or it would be taken for a Uint.
                s.kind = SourceKind::Bool;
                s.b = v;
            } else if constexpr (std::signed_integral<V>) {
                s.kind = SourceKind::Int;
                // The int8 alternative is a number, not a character: its sign is meant to
                // carry over.
                s.i = v;  // NOLINT(bugprone-signed-char-misuse)
            } else if constexpr (std::unsigned_integral<V>) {
                s.kind = SourceKind::Uint;
                s.u = v;
            } else if constexpr (std::floating_point<V>) {
                s.kind = SourceKind::Float;
                s.f = v;
            } else if constexpr (std::same_as<V, std::string>) {
                s.kind = SourceKind::String;
                s.text = v;
            } else if constexpr (std::same_as<V, MapValue::Bytes>) {
                s.kind = SourceKind::Bytes;
                // The bytes are viewed as characters unchanged, which lets decodeString handle
                // them like a string.
                s.text = std::string_view(reinterpret_cast<const char*>(v.data()), v.size());
            } else {
                s.kind = SourceKind::Other;
            }
        },
        data.Value());
    return s;
}

biz::Error unconvertible(std::string_view name, std::string_view typeName, const MapValue& data) {
    return biz::Error(fmt::format("'{}' expected type '{}', got unconvertible type '{}'", name,
                                  typeName, data.TypeName()));
}

// Truncation toward zero, saturated at the ends of the range; NaN gives 0.
std::int64_t truncateToInt(double f) {
    // Casting NaN or an out-of-range double to an integer is undefined behaviour, so those cases
    // are answered before the cast.
    if (std::isnan(f)) {
        return 0;
    }
    // The largest int64 is 2^63 - 1, so 2^63 itself is already too big and the test is >=. The
    // lower end, -2^63, fits exactly, so the test below is a strict <.
    if (f >= 0x1p63) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (f < -0x1p63) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(f);
}

std::uint64_t truncateToUint(double f) {
    // decodeUint refuses negative numbers before it calls this, so from there only NaN and zero
    // take this branch.
    if (std::isnan(f) || f <= 0) {
        return 0;
    }
    if (f >= 0x1p64) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(f);
}

// Go's %f: six decimals, infinities as +Inf and -Inf.
std::string sixDecimals(double f) {
    if (std::isinf(f)) {
        return f > 0 ? "+Inf" : "-Inf";
    }
    // The largest double has 309 digits before the point; with sign, point, six decimals and the
    // terminator that makes 318 bytes.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.6f", f);
    return buf;
}

}  // namespace

// Underscores become blanks so that TitleCase sees word starts, and then the blanks go:
// "user_name" turns into "user name", "User Name" and "UserName". Blanks that were in the name
// already are removed as well.
std::string Case2Camel(std::string_view name) {
    std::string spaced(name);
    for (char& c : spaced) {
        if (c == '_') {
            c = ' ';
        }
    }
    std::string titled = detail::TitleCase(spaced);
    std::string out;
    out.reserve(titled.size());
    for (char c : titled) {
        if (c != ' ') {
            out.push_back(c);
        }
    }
    return out;
}

namespace detail {

// Walks the text character by character and remembers the previous one; a character that follows a
// separator gets its title form, the others are copied. "order-id" gives "Order-Id".
std::string TitleCase(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Starting from a blank makes the first character begin a word.
    char32_t prev = ' ';
    for (std::size_t i = 0; i < s.size();) {
        auto [r, width] = utils::DecodeRune(s, i);
        if (r == utils::kInvalidRune) {
            // A byte that starts no character stands for U+FFFD, which starts no word.
            r = 0xFFFD;
            utils::AppendRune(out, r);
        } else if (isSeparator(prev)) {
            utils::AppendRune(out, toTitle(r));
        } else {
            out.append(s.substr(i, width));
        }
        prev = r;
        i += width;
    }
    return out;
}

// Case2Camel runs only when an underscore is present: "user_name" becomes "User_name" and then
// "UserName", while "user name" keeps its blank as "User Name".
std::string FieldNameOfKey(std::string_view key) {
    std::string name = TitleCase(key);
    if (name.find('_') != std::string::npos) {
        name = Case2Camel(name);
    }
    return name;
}

// Moves the dotted entries of m into one map per parent path and leaves the undotted ones in m.
// The cut is at the last dot, so "a.b.c" lands in inner["a.b"] under "c", and the parent path may
// itself hold dots.
std::map<std::string, ValueMap> getInnerStructMaps(ValueMap& m) {
    std::map<std::string, ValueMap> inner;
    for (auto it = m.begin(); it != m.end();) {
        const std::size_t dot = it->first.rfind('.');
        if (dot == std::string::npos) {
            ++it;
            continue;
        }
        inner[it->first.substr(0, dot)][it->first.substr(dot + 1)] = std::move(it->second);
        // The value has been moved out and the key copied by now; erase returns the next entry,
        // since the old iterator is no longer valid.
        it = m.erase(it);
    }
    return inner;
}

// Cuts at each dot and keeps empty parts: "a..b" gives "a", "" and "b", and an empty prefix gives
// one empty part. The parts are views, usable only as long as the characters behind prefix.
std::vector<std::string_view> SplitPath(std::string_view prefix) {
    std::vector<std::string_view> path;
    while (true) {
        const std::size_t dot = prefix.find('.');
        // Without a further dot, dot is npos and substr takes all that is left.
        path.push_back(prefix.substr(0, dot));
        if (dot == std::string_view::npos) {
            return path;
        }
        prefix.remove_prefix(dot + 1);
    }
}

biz::Error UnsupportedType(std::string_view name, std::string_view kind) {
    return biz::Error(fmt::format("{}: unsupported type: {}", name, kind));
}

// The text after the prefix means "is not a struct".
biz::Error NotStruct(std::string_view prefix) {
    return biz::Error(std::string(prefix) + "不是结构体");
}

// bits reaches only the text parser. The other kinds store a full 64-bit value, so fitting it to a
// narrower field is up to the caller.
biz::Expected<> decodeInt(std::string_view name, const MapValue& data, int bits,
                          std::string_view typeName, std::int64_t& out) {
    const Source s = getKind(data);
    switch (s.kind) {
        case SourceKind::Bool:
            out = s.b ? 1 : 0;
            return {};
        case SourceKind::Int:
            out = s.i;
            return {};
        case SourceKind::Uint:
            // Keeps the bit pattern: 2^64 - 1 comes out as -1.
            out = static_cast<std::int64_t>(s.u);
            return {};
        case SourceKind::Float:
            // The fraction is dropped, so 2.9 gives 2 and -2.9 gives -2.
            out = truncateToInt(s.f);
            return {};
        case SourceKind::String:
            if (auto fault = utils::ParseIntText(s.text, bits, out)) {
                return biz::Error(fmt::format("cannot parse '{}' as int: {}", name, *fault));
            }
            return {};
        // Null, bytes and other kinds end here, and out keeps the value it had.
        default:
            return unconvertible(name, typeName, data);
    }
}

biz::Expected<> decodeUint(std::string_view name, const MapValue& data, int bits,
                           std::string_view typeName, std::uint64_t& out) {
    const Source s = getKind(data);
    switch (s.kind) {
        case SourceKind::Bool:
            out = s.b ? 1 : 0;
            return {};
        case SourceKind::Int:
            // Without this test the cast below would turn -1 into 2^64 - 1.
            if (s.i < 0) {
                return biz::Error(fmt::format("cannot parse '{}', {} overflows uint", name, s.i));
            }
            out = static_cast<std::uint64_t>(s.i);
            return {};
        case SourceKind::Uint:
            out = s.u;
            return {};
        case SourceKind::Float:
            // -0.5 is refused too, although it would truncate to 0. NaN fails this comparison and
            // becomes 0 below.
            if (s.f < 0) {
                return biz::Error(
                    fmt::format("cannot parse '{}', {} overflows uint", name, sixDecimals(s.f)));
            }
            out = truncateToUint(s.f);
            return {};
        case SourceKind::String:
            if (auto fault = utils::ParseUintText(s.text, bits, out)) {
                return biz::Error(fmt::format("cannot parse '{}' as uint: {}", name, *fault));
            }
            return {};
        default:
            return unconvertible(name, typeName, data);
    }
}

// As in the integer decoders, bits matters only for text; a float value is passed on as the double
// it is held in.
biz::Expected<> decodeFloat(std::string_view name, const MapValue& data, int bits,
                            std::string_view typeName, double& out) {
    const Source s = getKind(data);
    switch (s.kind) {
        case SourceKind::Bool:
            out = s.b ? 1 : 0;
            return {};
        case SourceKind::Int:
            // A double has 53 significant bits, so larger whole numbers may be rounded: 2^53 + 1
            // becomes 2^53.
            out = static_cast<double>(s.i);
            return {};
        case SourceKind::Uint:
            out = static_cast<double>(s.u);
            return {};
        case SourceKind::Float:
            out = s.f;
            return {};
        case SourceKind::String:
            if (auto fault = utils::ParseFloatText(s.text, bits, out)) {
                return biz::Error(fmt::format("cannot parse '{}' as float: {}", name, *fault));
            }
            return {};
        default:
            return unconvertible(name, typeName, data);
    }
}

biz::Expected<> decodeString(std::string_view name, const MapValue& data, std::string& out) {
    const Source s = getKind(data);
    switch (s.kind) {
        case SourceKind::Bool:
            // A bool gives "1" or "0", matching the numbers the other decoders make of it.
            out.assign(1, s.b ? '1' : '0');
            return {};
        case SourceKind::Int:
            out = std::to_string(s.i);
            return {};
        case SourceKind::Uint:
            out = std::to_string(s.u);
            return {};
        case SourceKind::Float:
            out = utils::FormatFloatText(s.f);
            return {};
        case SourceKind::String:
        case SourceKind::Bytes:
            // Copies the characters, so out does not depend on the life of data; bytes are taken
            // over without a check that they are UTF-8.
            out = std::string(s.text);
            return {};
        default:
            return unconvertible(name, "string", data);
    }
}

}  // namespace detail

}  // namespace base::model
