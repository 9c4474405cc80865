#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/biz/failure.h"
#include "base/model/json/date_time.h"

namespace base::model {

// A value that cannot be written as JSON (NaN, infinity, a date-time outside years 0-9999);
// a server error that remembers where it was raised.
class JsonError : public biz::Failure {
  public:
    using biz::Failure::Failure;
};

// Appends compact JSON to a string by the wire rules of the envelope: no blanks, <, > and &
// escaped, invalid UTF-8 as \ufffd, shortest float forms, RFC 3339 date-times.
// Commas between members and elements are placed by the writer; the caller keeps the calls
// well nested (Key only directly inside an object). A throwing call leaves the output
// partial: write into a fresh string (ToJson does) when a failure must leave nothing.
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
    // RFC 3339 with fractional seconds when not zero; throws JsonError outside years 0-9999
    // or for a zone offset of 24 hours or more.
    void Time(const DateTime& v);

    void BeginObject();
    void Key(std::string_view key);
    // A key already encoded as a JSON string and followed by ':' (as AppendJsonKey makes it).
    void RawKey(std::string_view encodedKey);
    void EndObject();
    void BeginArray();
    void EndArray();

    // Appends already encoded JSON as one value.
    void Raw(std::string_view json);

    std::string& Out() { return out_; }

  private:
    void beforeValue() {
        if (needComma_) {
            out_ += ',';
        }
        needComma_ = true;
    }

    std::string& out_;
    // Whether the last token was a complete value, so the next value or key needs a comma.
    bool needComma_ = false;
};

// Appends the JSON string form of text (quotes included) by the wire rules.
void AppendJsonString(std::string& out, std::string_view text);
// The length of what AppendJsonString appends for text.
std::size_t JsonStringSize(std::string_view text);
// Appends the JSON string form of key followed by ':'.
void AppendJsonKey(std::string& out, std::string_view key);
// Append the JSON number forms; throw JsonError for NaN/Inf, leaving out unchanged.
void AppendJsonFloat32(std::string& out, float v);
void AppendJsonFloat64(std::string& out, double v);
// Appends the JSON string form of a date-time; throws JsonError (out unchanged) outside
// years 0-9999 or for a zone offset of 24 hours or more.
void AppendJsonTime(std::string& out, const DateTime& v);

}  // namespace base::model
