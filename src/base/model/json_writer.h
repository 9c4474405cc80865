#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/model/date_time.h"

namespace base::model {

// A value that cannot be written as JSON (NaN, infinity).
class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Appends compact JSON to a string by the wire rules of the envelope: no blanks, <, > and &
// escaped, invalid UTF-8 as \ufffd, shortest float forms, RFC 3339 date-times.
// Commas between members and elements are placed by the writer.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    void Null();
    void Bool(bool v);
    void Int(std::int64_t v);
    void Uint(std::uint64_t v);
    // Shortest form that reads back at 32-bit precision; throws JsonError for NaN/Inf.
    void Float32(float v);
    // Shortest form that reads back at 64-bit precision; throws JsonError for NaN/Inf.
    void Float64(double v);
    void String(std::string_view v);
    void Time(const DateTime& v);

    void BeginObject();
    void Key(std::string_view key);
    void EndObject();
    void BeginArray();
    void EndArray();

    // Appends already encoded JSON as one value.
    void Raw(std::string_view json);

    std::string& Out() { return out_; }

private:
    void beforeValue();

    std::string& out_;
    // One entry per open object or array: true until its first member was written.
    std::vector<bool> first_;
    bool afterKey_ = false;
};

// Appends the JSON string form of text (quotes included) by the wire rules.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace base::model
