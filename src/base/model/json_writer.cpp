// Provisional: to be completed with the exact wire rules.
#include "base/model/json_writer.h"

#include <charconv>
#include <cmath>

namespace base::model {

// Places commas for values and keys alike. For {"a":1,"b":2}, key a clears the object's first
// flag, 1 uses up afterKey_, and key b finds the flag false and writes the comma.
void JsonWriter::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    // first_ holds one flag per open container, true until its first element; with none open,
    // values get no separator.
    if (!first_.empty()) {
        if (!first_.back()) {
            out_ += ',';
        }
        first_.back() = false;
    }
}

void JsonWriter::Null() { beforeValue(); out_ += "null"; }
void JsonWriter::Bool(bool v) { beforeValue(); out_ += v ? "true" : "false"; }
void JsonWriter::Int(std::int64_t v) { beforeValue(); out_ += std::to_string(v); }
void JsonWriter::Uint(std::uint64_t v) { beforeValue(); out_ += std::to_string(v); }
void JsonWriter::Float32(float v) {
    // Checked before beforeValue so that a throw leaves both the text and the comma state
    // unchanged.
    if (!std::isfinite(v)) throw JsonError("unsupported value");
    beforeValue();
    char buf[64];
    // Without a precision, to_chars gives the shortest text that reads back as the same float, so
    // 0.1f yields 0.1.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}
void JsonWriter::Float64(double v) {
    if (!std::isfinite(v)) throw JsonError("unsupported value");
    beforeValue();
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}
void JsonWriter::String(std::string_view v) { beforeValue(); AppendJsonString(out_, v); }
void JsonWriter::Time(const DateTime&) { beforeValue(); out_ += "\"\""; }
// beforeValue must run before the push, since it updates the parent's flag, not the new object's.
void JsonWriter::BeginObject() { beforeValue(); out_ += '{'; first_.push_back(true); }
void JsonWriter::Key(std::string_view key) {
    beforeValue();
    AppendJsonString(out_, key);
    out_ += ':';
    afterKey_ = true;
}
// Needs a matching Begin call, as popping an empty stack is undefined.
void JsonWriter::EndObject() { first_.pop_back(); out_ += '}'; }
void JsonWriter::BeginArray() { beforeValue(); out_ += '['; first_.push_back(true); }
void JsonWriter::EndArray() { first_.pop_back(); out_ += ']'; }
void JsonWriter::Raw(std::string_view json) { beforeValue(); out_ += json; }

void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

}  // namespace base::model
