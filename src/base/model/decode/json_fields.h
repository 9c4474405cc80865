#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::model {

// One member of a JSON object that DecodeJsonFields fills: exactly one target is set.
struct JsonField {
    std::string_view name;
    std::string* text = nullptr;
    std::int64_t* integer = nullptr;
};

// How a key names a field.
enum class JsonKeyMatch {
    // The same bytes first; otherwise equal when letter case is ignored, ASCII and the two
    // non-ASCII letters that fold to ASCII (the Kelvin sign to k, the long s to s).
    ExactThenFolded,
    // Equal when ASCII letter case is ignored.
    AsciiCaseless,
};

// What a text field receives.
enum class JsonTextBytes {
    AsIs,       // the decoded bytes, valid UTF-8 or not
    ValidUtf8,  // invalid sequences replaced by U+FFFD
};

struct JsonFieldRules {
    JsonKeyMatch keys = JsonKeyMatch::ExactThenFolded;
    JsonTextBytes texts = JsonTextBytes::ValidUtf8;
    std::size_t maxDepth = 32;  // deeper nesting is a syntax fault
};

// A value that its place cannot take: a top-level value that is neither an object nor null,
// or a member value of the wrong type for its field.
struct JsonTypeFault {
    const JsonField* field = nullptr;  // null: the top-level value
    std::string_view kind;             // "object", "array", "string", "number" or "bool"
    std::string number;                // kind "number": the number as written
};

struct JsonFieldsOutcome {
    std::string syntaxFault;  // the parser's description; empty when text is one JSON value
    std::optional<JsonTypeFault> typeFault;  // the first one met; decoding went on past it
    std::size_t used = 0;  // bytes of text the value took (it may be followed by more)
};

// Reads the first JSON value of text and fills the fields from the members of a top-level
// object: each key fills the field it names (rules.keys; the later of two keys wins), other
// keys and null values are skipped, nested values are walked over. A text field takes a
// string; an integer field takes a number written without fraction or exponent within the
// signed 64-bit range. Anything else is a type fault that leaves the field as it was.
JsonFieldsOutcome DecodeJsonFields(std::string_view text, const std::vector<JsonField>& fields,
                                   const JsonFieldRules& rules);

}  // namespace base::model
