/*
 * Finds where the first JSON value of a text ends, one byte at a time and without building the
 * value. ScanFirstJsonValue feeds bytes to Scanner::step, which picks the rule for the current
 * state and keeps a stack of the open containers. Scanning stops at the first fault or when the
 * top-level value has ended. A closing bracket ends an object or array at once, but a top-level
 * number, string or literal is only known to have ended at the next byte or at the end of the
 * text.
 */
#include "base/webx/json_scan.h"

#include <fmt/format.h>

#include <vector>

namespace base::webx {
namespace {

// Containers nested deeper than this are refused.
constexpr std::size_t kMaxDepth = 10000;

enum class State {
    BeginValue,
    BeginValueOrEmpty,
    BeginString,
    BeginStringOrEmpty,
    EndValue,
    InString,
    InStringEsc,
    // This state and the three after it must stay adjacent and in this order: step moves from one
    // to the next by adding one to the enum's number, once per hex digit.
    InStringEscU,
    InStringEscU1,
    InStringEscU12,
    InStringEscU123,
    Neg,
    One,
    Zero,
    Dot,
    Dot0,
    E,
    ESign,
    E0,
    Literal,  // inside true, false or null
};

// What the innermost open container is reading. An object's entry on the stack flips to
// ObjectValue at ":" and back to ObjectKey at ","; an array's entry never changes.
enum class Container { ObjectKey, ObjectValue, ArrayValue };

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A byte as the fault text shows it: printable characters as they are, others escaped. A byte
// of 0x80 or above is shown as the character of that code point.
std::string quoteChar(unsigned char c) {
    switch (c) {
        case '\'':
            return R"('\'')";
        case '"':
            return "'\"'";
        case '\\':
            return R"('\\')";
        case '\a':
            return R"('\a')";
        case '\b':
            return R"('\b')";
        case '\f':
            return R"('\f')";
        case '\n':
            return R"('\n')";
        case '\r':
            return R"('\r')";
        case '\t':
            return R"('\t')";
        case '\v':
            return R"('\v')";
        default:
            break;
    }
    if (c < 0x20 || c == 0x7f) {
        return fmt::format("'\\x{:02x}'", c);
    }
    if (c < 0x80) {
        return std::string{'\'', static_cast<char>(c), '\''};
    }
    // 0x80 to 0xa0 and 0xad are control characters, the no-break space and the soft hyphen, none
    // of them visible, so they are escaped.
    if (c < 0xa1 || c == 0xad) {
        return fmt::format("'\\u{:04x}'", c);
    }
    // Encodes the code point as two bytes of UTF-8: 0xe9 gives 0xc3 (0xc0 with the top two bits,
    // 3) and 0xa9 (0x80 with the low six bits, 0x29).
    return std::string{'\'', static_cast<char>(0xc0 | c >> 6), static_cast<char>(0x80 | (c & 0x3f)),
                       '\''};
}

// The state machine for a single value. After step returns false, exactly one of fault and ended
// tells why, and no further byte may be fed.
class Scanner {
  public:
    // Feeds one byte; false once the value ended (before this byte) or a fault was found.
    bool step(unsigned char c);
    // Whether a value that is complete at the end of the text has ended.
    bool endsAtEof();

    std::optional<std::string> fault;
    // Also set while step returns true, when the byte just taken was the closing bracket of the
    // top-level value; the caller must check it after each step.
    bool ended = false;

  private:
    bool error(unsigned char c, std::string_view where) {
        fault = "invalid character " + quoteChar(c) + " " + std::string(where);
        return false;
    }
    bool push(unsigned char c, Container kind) {
        // Checked before pushing, so kMaxDepth containers may be open at once and the next opening
        // bracket is the fault.
        if (stack_.size() >= kMaxDepth) {
            return error(c, "exceeded max depth");
        }
        stack_.push_back(kind);
        return true;
    }
    bool beginValue(unsigned char c);
    bool endValue(unsigned char c);
    bool literal(unsigned char c);

    State state_ = State::BeginValue;
    std::vector<Container> stack_;
    std::string_view literal_;    // the literal being read and
    std::size_t literalPos_ = 0;  // how much of it was read
};

bool Scanner::beginValue(unsigned char c) {
    if (isSpace(c)) {
        return true;
    }
    switch (c) {
        case '{':
            state_ = State::BeginStringOrEmpty;
            return push(c, Container::ObjectKey);
        case '[':
            state_ = State::BeginValueOrEmpty;
            return push(c, Container::ArrayValue);
        case '"':
            state_ = State::InString;
            return true;
        case '-':
            state_ = State::Neg;
            return true;
        case '0':
            state_ = State::Zero;
            return true;
        case 't':
            literal_ = "true";
            break;
        case 'f':
            literal_ = "false";
            break;
        case 'n':
            literal_ = "null";
            break;
        default:
            if (c >= '1' && c <= '9') {
                state_ = State::One;
                return true;
            }
            return error(c, "looking for beginning of value");
    }
    state_ = State::Literal;
    // The first letter was already matched by the switch, so literal() goes on from the second.
    literalPos_ = 1;
    return true;
}

// Handles the byte that follows a complete value, or the bracket that closes an empty container.
// What is allowed depends on the innermost container: with `{"a":1}` the "}" arrives here straight
// from the number's state and pops the object.
bool Scanner::endValue(unsigned char c) {
    if (stack_.empty()) {
        ended = true;  // the byte after a top-level value is not examined
        return false;
    }
    if (isSpace(c)) {
        state_ = State::EndValue;
        return true;
    }
    switch (stack_.back()) {
        case Container::ObjectKey:
            if (c == ':') {
                stack_.back() = Container::ObjectValue;
                state_ = State::BeginValue;
                return true;
            }
            return error(c, "after object key");
        case Container::ObjectValue:
            if (c == ',') {
                stack_.back() = Container::ObjectKey;
                state_ = State::BeginString;
                return true;
            }
            if (c == '}') {
                break;
            }
            return error(c, "after object key:value pair");
        case Container::ArrayValue:
            if (c == ',') {
                state_ = State::BeginValue;
                return true;
            }
            if (c == ']') {
                break;
            }
            return error(c, "after array element");
    }
    stack_.pop_back();
    // The container just closed is itself a complete value of its parent, so the parent next
    // expects a comma or its own closing bracket.
    state_ = State::EndValue;
    if (stack_.empty()) {
        // A closing bracket ends the top-level value at once: nothing after it is read.
        ended = true;
    }
    return true;
}

bool Scanner::literal(unsigned char c) {
    if (c != static_cast<unsigned char>(literal_[literalPos_])) {
        return error(
            c, fmt::format("in literal {} (expecting '{}')", literal_, literal_[literalPos_]));
    }
    // The position never runs past the literal, because the state changes on its last letter.
    // Whatever follows, such as the "x" in "truex", is judged by endValue.
    if (++literalPos_ == literal_.size()) {
        state_ = State::EndValue;
    }
    return true;
}

bool Scanner::step(unsigned char c) {
    switch (state_) {
        case State::BeginValue:
            return beginValue(c);
        case State::BeginValueOrEmpty:
            if (isSpace(c)) {
                return true;
            }
            // "]" is accepted only right after "[". After a comma the state is BeginValue, where
            // "]" is a fault, so "[]" passes and "[1,]" does not.
            return c == ']' ? endValue(c) : beginValue(c);
        case State::BeginStringOrEmpty:
            if (isSpace(c)) {
                return true;
            }
            if (c == '}') {
                // endValue accepts "}" only for an entry that is at ObjectValue, so the empty
                // object is made to look as if a pair had just been read. After a comma the state
                // is BeginString instead, which refuses "}".
                stack_.back() = Container::ObjectValue;
                return endValue(c);
            }
            [[fallthrough]];
        case State::BeginString:
            if (isSpace(c)) {
                return true;
            }
            if (c == '"') {
                state_ = State::InString;
                return true;
            }
            return error(c, "looking for beginning of object key string");
        case State::EndValue:
            return endValue(c);
        case State::InString:
            if (c == '"') {
                state_ = State::EndValue;
            } else if (c == '\\') {
                state_ = State::InStringEsc;
            } else if (c < 0x20) {
                return error(c, "in string literal");
            }
            return true;
        case State::InStringEsc:
            switch (c) {
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                case '\\':
                case '/':
                case '"':
                    state_ = State::InString;
                    return true;
                case 'u':
                    state_ = State::InStringEscU;
                    return true;
                default:
                    return error(c, "in string escape code");
            }
        case State::InStringEscU:
        case State::InStringEscU1:
        case State::InStringEscU12:
        case State::InStringEscU123:
            if (!isHex(c)) {
                return error(c, "in \\u hexadecimal character escape");
            }
            // The fourth hex digit returns to the string. Surrogate pairs are not matched up; each
            // escape is checked on its own.
            state_ = state_ == State::InStringEscU123
                         ? State::InString
                         : static_cast<State>(static_cast<int>(state_) + 1);
            return true;
        case State::Neg:
            if (c == '0') {
                state_ = State::Zero;
                return true;
            }
            if (c >= '1' && c <= '9') {
                state_ = State::One;
                return true;
            }
            return error(c, "in numeric literal");
        case State::One:
            if (isDigit(c)) {
                return true;
            }
            [[fallthrough]];
        // No digit may follow a leading zero. At the top level "01" therefore ends after the "0",
        // with end 1, while in "[01]" the "1" is a fault "after array element".
        case State::Zero:
            if (c == '.') {
                state_ = State::Dot;
                return true;
            }
            if (c == 'e' || c == 'E') {
                state_ = State::E;
                return true;
            }
            // A number has no closing character, so the byte that ends it also has to be handled
            // as the one after the value: in "[1]" the "]" both ends the number and closes the
            // array.
            return endValue(c);
        case State::Dot:
            if (isDigit(c)) {
                state_ = State::Dot0;
                return true;
            }
            return error(c, "after decimal point in numeric literal");
        case State::Dot0:
            if (isDigit(c)) {
                return true;
            }
            if (c == 'e' || c == 'E') {
                state_ = State::E;
                return true;
            }
            return endValue(c);
        case State::E:
            if (c == '+' || c == '-') {
                state_ = State::ESign;
                return true;
            }
            [[fallthrough]];
        case State::ESign:
            if (isDigit(c)) {
                state_ = State::E0;
                return true;
            }
            return error(c, "in exponent of numeric literal");
        case State::E0:
            if (isDigit(c)) {
                return true;
            }
            return endValue(c);
        case State::Literal:
            return literal(c);
    }
    return error(c, "");
}

bool Scanner::endsAtEof() {
    // A value is complete at the end of the text when a blank after it would end it.
    if (ended) {
        return true;
    }
    // An open container means that the text was cut short, even if the last element in it is
    // complete.
    if (!stack_.empty()) {
        return false;
    }
    // Strings and literals reach EndValue by themselves, and the four number states listed can
    // stand as they are. A text such as "-", "1." or "1e+" still lacks a digit, and an unclosed
    // string lacks its quote.
    switch (state_) {
        case State::EndValue:
        case State::One:
        case State::Zero:
        case State::Dot0:
        case State::E0:
            return true;
        default:
            return false;
    }
}

}  // namespace

JsonScan ScanFirstJsonValue(std::string_view text) {
    Scanner s;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        if (!s.step(static_cast<unsigned char>(text[i]))) {
            break;
        }
        if (s.ended) {
            // The closing bracket was taken, so the end lies one past it: `{"a":1} x` stops at
            // index 6 and gives 7. When a value is ended by the byte after it, that byte is left
            // out: "12 34" gives 2.
            return {i + 1, std::nullopt};
        }
    }
    if (s.fault) {
        // With a fault, the offset is that of the byte that was refused.
        return {i, s.fault};
    }
    if (s.ended || s.endsAtEof()) {
        return {i, std::nullopt};
    }
    // Here the whole text was read without a complete value. Only a text of nothing but blanks
    // counts as "EOF"; a single other byte makes it a value cut short.
    for (unsigned char c : text) {
        if (!isSpace(c)) {
            return {i, "unexpected EOF"};
        }
    }
    return {i, "EOF"};
}

}  // namespace base::webx
