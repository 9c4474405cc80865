/*
 * Decodes chosen members of one JSON object straight into the caller's variables, without building
 * a tree. DecodeJsonFields runs a Boost.JSON parser whose events go to FieldsHandler: a key
 * selects a field, and the value after it is stored or noted as a type fault. Depth tells the
 * object's own members from nested ones. Values are stored as they arrive, so those read before a
 * syntax fault stay written.
 */
#include "base/model/decode/json_fields.h"

#include <boost/json/basic_parser_impl.hpp>

#include "base/utils/integer_text.h"
#include "base/utils/utf8.h"

namespace base::model {
namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool asciiCaseless(std::string_view field, std::string_view key) {
    if (field.size() != key.size()) {
        return false;
    }
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (asciiLower(field[i]) != asciiLower(key[i])) {
            return false;
        }
    }
    return true;
}

// Equal when letter case is ignored; besides ASCII case, the Kelvin sign folds to k and the
// long s to s, as Unicode simple case folding has it.
bool folded(std::string_view field, std::string_view key) {
    // k is the position in key, which can run ahead of the field's because the two special letters
    // take three and two bytes there. Field "key" matches a Kelvin sign followed by "EY": k goes
    // 3, 4, 5, the key's full size.
    std::size_t k = 0;
    for (char f : field) {
        char lower = asciiLower(f);
        if (k < key.size() && asciiLower(key[k]) == lower) {
            ++k;
            continue;
        }
        // k is at most key.size(), so substr cannot throw; at the end it gives an empty piece,
        // which matches neither letter.
        if (lower == 'k' && key.substr(k, 3) == "\xe2\x84\xaa") {
            k += 3;
        } else if (lower == 's' && key.substr(k, 2) == "\xc5\xbf") {
            k += 2;
        } else {
            return false;
        }
    }
    // Bytes left over in the key mean that the field name is only a prefix of it.
    return k == key.size();
}

enum class Kind { Object, Array, String, Number, Bool, Null };

std::string_view kindWord(Kind kind) {
    switch (kind) {
        case Kind::Object:
            return "object";
        case Kind::Array:
            return "array";
        case Kind::String:
            return "string";
        case Kind::Number:
            return "number";
        case Kind::Bool:
            return "bool";
        case Kind::Null:
            return "null";
    }
    return "value";
}

// Fills the fields from the parser's events. Only the members of the top-level object are
// decoded; nested values are walked over.
class FieldsHandler {
  public:
    using error_code = boost::system::error_code;
    using string_view = boost::json::string_view;
    // The largest size_t value lifts the parser's own size limits; nesting is still bounded by
    // rules.maxDepth.
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

    FieldsHandler(const std::vector<JsonField>& fields, const JsonFieldRules& rules)
        : fields_(fields), rules_(rules) {}

    std::optional<JsonTypeFault> typeFault;

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_object_begin(error_code&) {
        // Reported before the depth grows, so the object is judged as a value at its parent's
        // level: the outermost one at depth 0, a member's at depth 1.
        value(Kind::Object, {});
        ++depth_;
        return true;
    }
    bool on_object_end(std::size_t, error_code&) {
        --depth_;
        return true;
    }
    bool on_array_begin(error_code&) {
        value(Kind::Array, {});
        ++depth_;
        return true;
    }
    bool on_array_end(std::size_t, error_code&) {
        --depth_;
        return true;
    }
    bool on_key_part(string_view s, std::size_t, error_code&) {
        // The parser may deliver a key in several pieces, which collect in part_ until on_key
        // brings the last one.
        if (atMember()) {
            part_.append(s.data(), s.size());
        }
        return true;
    }
    bool on_key(string_view s, std::size_t, error_code&) {
        if (atMember()) {
            part_.append(s.data(), s.size());
            // An unknown key sets this to null, so its value is skipped and cannot land in the
            // previous field.
            current_ = match(part_);
            part_.clear();
        }
        return true;
    }
    bool on_string_part(string_view s, std::size_t, error_code&) {
        if (atField()) {
            part_.append(s.data(), s.size());
        }
        return true;
    }
    bool on_string(string_view s, std::size_t, error_code&) {
        if (atField()) {
            part_.append(s.data(), s.size());
        }
        // The view points into part_, so the value must be handled before the buffer is cleared.
        // Clearing keeps the next key or string from starting with old text.
        value(Kind::String, part_);
        part_.clear();
        return true;
    }
    bool on_number_part(string_view s, error_code&) {
        if (atField()) {
            number_.append(s.data(), s.size());
        }
        return true;
    }
    // The parser's converted number is ignored in all three callbacks; the literal's text decides,
    // so the integer rules are those of ParseSignedText and a fault can quote the literal.
    bool on_int64(std::int64_t, string_view s, error_code&) { return number(s); }
    bool on_uint64(std::uint64_t, string_view s, error_code&) { return number(s); }
    bool on_double(double, string_view s, error_code&) { return number(s); }
    bool on_bool(bool, error_code&) {
        value(Kind::Bool, {});
        return true;
    }
    bool on_null(error_code&) {
        value(Kind::Null, {});
        return true;
    }
    bool on_comment_part(string_view, error_code&) { return true; }
    bool on_comment(string_view, error_code&) { return true; }

  private:
    // Inside the top-level object, where keys and values are the fields' members.
    bool atMember() const { return topObject_ && depth_ == 1; }
    // The depth test matters as well: current_ stays set while a nested value is walked, and its
    // contents must not be taken for the field.
    bool atField() const { return atMember() && current_ != nullptr; }

    const JsonField* match(std::string_view key) const {
        if (rules_.keys == JsonKeyMatch::AsciiCaseless) {
            const JsonField* found = nullptr;
            for (const auto& f : fields_) {
                if (found == nullptr && asciiCaseless(f.name, key)) {
                    found = &f;
                }
            }
            return found;
        }
        // An exact name wins over a folded one wherever it stands in the list: with fields "ID"
        // and "id", the key "id" selects the second. Only without an exact match does the first
        // folded one count.
        for (const auto& f : fields_) {
            if (f.name == key) {
                return &f;
            }
        }
        for (const auto& f : fields_) {
            if (folded(f.name, key)) {
                return &f;
            }
        }
        return nullptr;
    }

    bool number(string_view s) {
        if (atField()) {
            number_.append(s.data(), s.size());
        }
        value(Kind::Number, number_);
        number_.clear();
        return true;
    }

    void value(Kind kind, std::string_view text) {
        // At the top level only an object opens the fields. A null leaves them untouched without a
        // fault, and another kind is a fault that belongs to no field.
        if (depth_ == 0) {
            if (kind == Kind::Object) {
                topObject_ = true;
            } else if (kind != Kind::Null) {
                fault(nullptr, kind, {});
            }
            return;
        }
        // A null member keeps what the variable already held. When a key is repeated, each usable
        // value overwrites the one before.
        if (!atField() || kind == Kind::Null) {
            return;
        }
        const JsonField& f = *current_;
        if (f.text != nullptr) {
            if (kind != Kind::String) {
                fault(&f, kind, text);
            } else if (rules_.texts == JsonTextBytes::ValidUtf8) {
                *f.text = utils::ValidUtf8(text);
            } else {
                f.text->assign(text);
            }
            return;
        }
        if (kind != Kind::Number) {
            // The literal is left out because text may hold a string's contents here, and the
            // fault's last part is meant for numbers.
            fault(&f, kind, {});
            return;
        }
        const auto r = utils::ParseSignedText(text, utils::IntegerSyntax::Decimal);
        if (r.fault == utils::IntegerFault::None) {
            *f.integer = r.value;
        } else {
            // A number that ParseSignedText does not accept, such as one too large, counts as a
            // type fault with its literal, and the variable keeps its value.
            fault(&f, kind, text);
        }
    }

    void fault(const JsonField* field, Kind kind, std::string_view number) {
        // Only the first mismatch is kept. Parsing goes on after it, so later fields are still
        // filled and a later syntax fault is still found.
        if (!typeFault) {
            typeFault = JsonTypeFault{field, kindWord(kind), std::string(number)};
        }
    }

    // Both references point at the arguments of DecodeJsonFields, which outlive the parser that
    // holds this handler.
    const std::vector<JsonField>& fields_;
    const JsonFieldRules& rules_;
    std::size_t depth_ = 0;
    bool topObject_ = false;
    const JsonField* current_ = nullptr;
    std::string part_;    // the key or string being read
    std::string number_;  // the text of the number being read
};

}  // namespace

JsonFieldsOutcome DecodeJsonFields(std::string_view text, const std::vector<JsonField>& fields,
                                   const JsonFieldRules& rules) {
    boost::json::parse_options options;
    options.max_depth = rules.maxDepth;
    // Invalid UTF-8 is the text rule's business, not a syntax fault.
    options.allow_invalid_utf8 = true;
    boost::json::basic_parser<FieldsHandler> parser(options, fields, rules);
    boost::system::error_code ec;
    JsonFieldsOutcome out;
    // The false says that no more input follows, so a cut-off document is a syntax fault. Parsing
    // stops after one complete value; text behind it raises no fault here and shows only as used
    // being smaller than the input.
    out.used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec) {
        out.syntaxFault = ec.message();
    }
    out.typeFault = std::move(parser.handler().typeFault);
    return out;
}

}  // namespace base::model
