/*
 * Fixes the exact JSON text the writer produces. Most rules sit in one table of values and
 * expected texts that a single test runs through ToJson; the tests after it cover what a table
 * cannot show: each ASCII byte at each position of a long run, values that make the writing throw,
 * and the writer's own calls placing commas. The sample records exercise embedding, renaming,
 * hiding and unchanged field names.
 */
#include "base/model/json/json_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/model/json/json.h"

namespace base::model {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Fields appear in registration order, with keys in lower camel case by default: CreateTime
// becomes createTime. An absent time is still written, as null, so the set of keys does not depend
// on the data.
struct Stamp {
    std::uint64_t Id = 0;
    std::optional<DateTime> CreateTime;
    std::string Creator;
};
OPS_RECORD(Stamp, (), (Id, CreateTime, Creator))

// A record embedding a base record, with a renamed and a hidden field.
struct Entry : Stamp {
    std::uint64_t DbId = 0;
    std::string Password;
    std::vector<int> Tags;
    // A null pointer is written as null, a set one as the nested record itself, with no sign of
    // the indirection.
    std::shared_ptr<Stamp> Parent;
    Any Extra;

    // The returned text replaces the key: "db_id" is written as it stands, "-" drops the field
    // from the output, and an empty text keeps the default key, so Tags still becomes "tags".
    static constexpr std::string_view JsonRename(std::string_view field) {
        if (field == "DbId") {
            return "db_id";
        }
        return field == "Password" ? "-" : "";
    }
};
// The second argument names the embedded record and the third the record's own fields. Stamp's
// keys are written first and at the same level, not as a nested object: id, createTime, creator,
// then db_id.
OPS_RECORD(Entry, (Stamp), (DbId, Password, Tags, Parent, Extra))

// A record that keeps its field names as keys.
struct SaveForm {
    std::string Sql;
    std::int64_t Type = 0;
    // Turns the lower camel case off for this record, so the keys are "Sql" and "Type" even when
    // it is nested in a record that uses the default.
    static constexpr bool kJsonFieldNames = true;
};
OPS_RECORD(SaveForm, (), (Sql, Type))

DateTime at(sys_days day, microseconds timeOfDayUtc, std::int32_t offsetSeconds) {
    // The time of day is UTC and the offset only affects how the moment is written. With 2h and 8
    // * 3600 the text reads 10:00:00+08:00, and with 1h and -5 * 3600 on 1 January 2021 it reads
    // 20:00:00-05:00 on 31 December 2020.
    return DateTime{day + timeOfDayUtc, offsetSeconds};
}

// Holding the value as Any lets one table mix texts, numbers, dates, lists, maps and records. The
// name is used for the failure trace and has no part in the expected text.
struct Case {
    const char* name;
    Any value;
    std::string want;
};

// One table over every wire rule of the writer.
const Case kCases[] = {
    // Strings.
    {"plain text", std::string("abc"), R"("abc")"},
    {"empty text", std::string(), R"("")"},
    {"quote and backslash", std::string("a\"b\\c"), R"("a\"b\\c")"},
    {"newline, return, tab", std::string("\n\r\t"), R"("\n\r\t")"},
    {"other controls as \\u00XX lower-case", std::string("\x00\x01\x08\x0b\x0c\x1b\x1f", 7),
     R"("\u0000\u0001\u0008\u000b\u000c\u001b\u001f")"},
    {"DEL and printable ASCII raw", std::string("\x7f ~/'"), "\"\x7f ~/'\""},
    {"html characters", std::string("<a href>&amp;"), R"("\u003ca href\u003e\u0026amp;")"},
    {"line and paragraph separators", std::string("a\u2028b\u2029c"), R"("a\u2028b\u2029c")"},
    {"neighbours of the separators raw", std::string("\u2027\u202a"), "\"\u2027\u202a\""},
    {"Chinese raw", std::string("用户名或密码错误"), "\"用户名或密码错误\""},
    {"4-byte, U+FFFD and U+10FFFF raw", std::string("\U0001F600\uFFFD\U0010FFFF"),
     "\"\U0001F600\uFFFD\U0010FFFF\""},
    {"lone continuation byte",
     std::string("a\x80"
                 "b"),
     R"("a\ufffdb")"},
    {"bytes FE FF F5", std::string("\xfe\xff\xf5"), R"("\ufffd\ufffd\ufffd")"},
    {"overlong 2-byte", std::string("\xc0\xaf\xc1\xbf"), R"("\ufffd\ufffd\ufffd\ufffd")"},
    {"overlong 3-byte", std::string("\xe0\x80\xaf"), R"("\ufffd\ufffd\ufffd")"},
    {"overlong 4-byte", std::string("\xf0\x80\x80\xaf"), R"("\ufffd\ufffd\ufffd\ufffd")"},
    {"surrogates encoded in UTF-8", std::string("\xed\xa0\x80\xed\xbf\xbf"),
     R"("\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd")"},
    {"above U+10FFFF", std::string("\xf4\x90\x80\x80"), R"("\ufffd\ufffd\ufffd\ufffd")"},
    {"truncated Chinese character then ASCII",
     std::string("中\xe4\xb8"
                 "a"),
     "\"中\\ufffd\\ufffda\""},
    {"truncated at the end", std::string("ab\xf0\x9f\x98"), R"("ab\ufffd\ufffd\ufffd")"},
    {"escapes inside long runs", std::string("0123456789abcdef<0123456789\"abcdef中文0123456789"),
     "\"0123456789abcdef\\u003c0123456789\\\"abcdef中文0123456789\""},
    {"C text", "x<y", R"("x\u003cy")"},

    // Integers and booleans.
    {"int64 min", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    {"int64 max", std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
    {"uint64 max", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
    {"int16", std::int16_t{-501}, "-501"},
    {"uint8 as a number", std::uint8_t{255}, "255"},
    {"zero", 0, "0"},
    {"true", true, "true"},
    {"false", false, "false"},

    // 64-bit floats.
    {"double 0", 0.0, "0"},
    {"double -0", -0.0, "-0"},
    {"double 0.5", 0.5, "0.5"},
    {"double 12", 12.0, "12"},
    {"double 1234.25", 1234.25, "1234.25"},
    {"double 0.1", 0.1, "0.1"},
    {"double -1234.5", -1234.5, "-1234.5"},
    {"double 123456789", 123456789.0, "123456789"},
    {"double 1e20 plain", 1e20, "100000000000000000000"},
    {"double below 1e21 padded with zeros", 9.999999999999999e20, "999999999999999900000"},
    {"double 1e21", 1e21, "1e+21"},
    {"double -1e21", -1e21, "-1e+21"},
    {"double 1e-6 plain", 1e-6, "0.000001"},
    {"double 1.2345e-5", 1.2345e-5, "0.000012345"},
    {"double 1e-7", 1e-7, "1e-7"},
    {"double 1.5e-8", 1.5e-8, "1.5e-8"},
    {"double 1e-10", 1e-10, "1e-10"},
    {"double 1e300", 1e300, "1e+300"},
    {"double min subnormal", 5e-324, "5e-324"},
    {"double max", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},

    // 32-bit floats: digits and thresholds at single precision.
    {"float 0.01", 0.01f, "0.01"},
    {"float 0.1", 0.1f, "0.1"},
    {"float 2.5", 2.5f, "2.5"},
    {"float -0", -0.0f, "-0"},
    {"float 123456789 rounds to 123456792, shortest digits", 123456789.0f, "123456790"},
    {"float 16777216", 16777216.0f, "16777216"},
    {"float 1e20 plain", 1e20f, "100000000000000000000"},
    {"float 1e21", 1e21f, "1e+21"},
    {"float 1e-6 is not below the single-precision 1e-6", 1e-6f, "0.000001"},
    {"float 1e-7", 1e-7f, "1e-7"},
    {"float max", std::numeric_limits<float>::max(), "3.4028235e+38"},
    {"float min subnormal", std::numeric_limits<float>::denorm_min(), "1e-45"},

    // Date-times.
    {"epoch UTC", DateTime{}, R"("1970-01-01T00:00:00Z")"},
    {"east offset, no fraction", at(sys_days{2021y / April / 20}, 2h, 8 * 3600),
     R"("2021-04-20T10:00:00+08:00")"},
    {"half second", at(sys_days{2021y / April / 20}, 2h + 500ms, 0), R"("2021-04-20T02:00:00.5Z")"},
    {"microseconds", at(sys_days{2021y / April / 20}, 2h + 123456us, 0),
     R"("2021-04-20T02:00:00.123456Z")"},
    {"one microsecond", at(sys_days{2021y / April / 20}, 2h + 1us, 0),
     R"("2021-04-20T02:00:00.000001Z")"},
    {"fraction without trailing zeros", at(sys_days{2021y / April / 20}, 2h + 120ms, 0),
     R"("2021-04-20T02:00:00.12Z")"},
    {"negative offset crosses the day back", at(sys_days{2021y / January / 1}, 1h, -5 * 3600),
     R"("2020-12-31T20:00:00-05:00")"},
    {"negative half-hour offset", at(sys_days{2021y / July / 1}, 12h, -(3 * 3600 + 1800)),
     R"("2021-07-01T08:30:00-03:30")"},
    {"offset under a minute", at(sys_days{2021y / July / 1}, 12h, 30),
     R"("2021-07-01T12:00:30+00:00")"},
    {"before the epoch", DateTime{sys_days{1970y / January / 1} - 1us, 0},
     R"("1969-12-31T23:59:59.999999Z")"},
    {"leap day", at(sys_days{2024y / February / 29}, 23h + 59min + 59s, 0),
     R"("2024-02-29T23:59:59Z")"},
    {"year 0", at(sys_days{year{0} / January / 1}, 0us, 0), R"("0000-01-01T00:00:00Z")"},
    {"year 9999, offset 23:59", at(sys_days{9999y / December / 31}, 0us, 23 * 3600 + 59 * 60),
     R"("9999-12-31T23:59:00+23:59")"},
    {"absent date-time", std::optional<DateTime>{}, "null"},

    // Absent values and lists.
    {"empty Any", Any{}, "null"},
    {"null Any", nullptr, "null"},
    {"null C text", static_cast<const char*>(nullptr), "null"},
    {"absent optional", std::optional<int>{}, "null"},
    {"present optional", std::optional<int>{7}, "7"},
    {"null shared pointer", std::shared_ptr<int>{}, "null"},
    {"shared pointer to a value", std::make_shared<std::string>("p"), R"("p")"},
    {"absent list", std::optional<std::vector<int>>{}, "null"},
    {"empty list", std::vector<int>{}, "[]"},
    {"nested lists", std::vector<std::vector<int>>{{}, {1, 2}}, "[[],[1,2]]"},
    {"list of Any", std::vector<Any>{Any{}, 1, std::string("a")}, R"([null,1,"a"])"},

    // Maps: keys in ascending byte order.
    {"empty map", std::map<std::string, int>{}, "{}"},
    {"ordered map", std::map<std::string, int>{{"b", 1}, {"a", 2}, {"B", 3}},
     R"({"B":3,"a":2,"b":1})"},
    {"unordered map with non-ASCII keys",
     std::unordered_map<std::string, int>{{"中", 1}, {"z", 2}, {"é", 3}, {"Z", 4}, {"", 5}},
     R"({"":5,"Z":4,"z":2,"é":3,"中":1})"},
    {"map with a comparator of its own",
     std::map<std::string, int, std::greater<>>{{"a", 1}, {"b", 2}}, R"({"a":1,"b":2})"},
    {"integer keys by their text", std::map<int, int>{{10, 1}, {2, 2}, {-1, 3}},
     R"({"-1":3,"10":1,"2":2})"},
    {"keys escaped", std::map<std::string, std::string>{{"<k>", "v"}}, R"({"\u003ck\u003e":"v"})"},

    // Records.
    {"base record", Stamp{}, R"({"id":0,"createTime":null,"creator":""})"},
    {"embedded base first, renamed and hidden fields",
     Entry{{3, DateTime{sys_days{2021y / April / 20} + 2h, 8 * 3600}, "admin"},
           9,
           "secret",
           {},
           {},
           {}},
     R"({"id":3,"createTime":"2021-04-20T10:00:00+08:00","creator":"admin","db_id":9,)"
     R"("tags":[],"parent":null,"extra":null})"},
    {"nested records",
     Entry{{1, {}, ""},
           2,
           "",
           {5},
           std::make_shared<Stamp>(Stamp{7, {}, "root"}),
           Any(SaveForm{"select 1", 2})},
     R"({"id":1,"createTime":null,"creator":"","db_id":2,"tags":[5],)"
     R"("parent":{"id":7,"createTime":null,"creator":"root"},"extra":{"Sql":"select 1","Type":2}})"},
    {"list of records", std::vector<SaveForm>{{"a", 1}, {"b<", 2}},
     R"([{"Sql":"a","Type":1},{"Sql":"b\u003c","Type":2}])"},
};

TEST(JsonWriter, WritesEveryCaseByTheWireRules) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The value goes in as an Any, so each row also checks that the type it holds is found
        // again: the uint8 255 must come out as a number, not as a character.
        EXPECT_EQ(ToJson(c.value), c.want);
    }
}

// The block scanner must stop at every byte that needs attention, wherever it sits in a block.
TEST(JsonWriter, FindsEverySpecialByteAtEveryPositionOfALongRun) {
    // Stops at 0x7f because a single byte from 0x80 up is not valid UTF-8 and would be replaced,
    // which the table covers.
    for (int b = 0; b < 0x80; ++b) {
        // Starts from the byte unchanged; the branches below replace it for the bytes that need an
        // escape. Printable characters and DEL keep this value.
        std::string escaped(1, static_cast<char>(b));
        if (b == '"' || b == '\\') {
            escaped = std::string("\\") + static_cast<char>(b);
        } else if (b == '\n' || b == '\r' || b == '\t') {
            escaped = b == '\n' ? "\\n" : (b == '\r' ? "\\r" : "\\t");
        } else if (b < 0x20 || b == '<' || b == '>' || b == '&') {
            constexpr char kHex[] = "0123456789abcdef";
            escaped = std::string("\\u00") + kHex[b >> 4] + kHex[b & 0xF];
        }
        // Seventeen positions put the byte at the start, inside, at the end and just past the end
        // of groups of 8 and of 16 bytes.
        for (int pos = 0; pos < 17; ++pos) {
            std::string text(17, 'a');
            text[pos] = static_cast<char>(b);
            // Mirrors the input: pos letters before the byte and 16 - pos after it, so the letters
            // on both sides must survive. At pos 16 nothing follows but the closing quote.
            std::string want =
                "\"" + std::string(pos, 'a') + escaped + std::string(16 - pos, 'a') + "\"";
            // ASSERT ends the test at the first mismatch. One broken rule could otherwise report
            // many of the 128 * 17 = 2176 combinations.
            ASSERT_EQ(ToJson(text), want) << "byte " << b << " at " << pos;
        }
    }
}

// JSON has no notation for NaN or infinity, so the writer throws instead of writing a substitute
// such as null.
TEST(JsonWriter, NonFiniteFloatFailsTheWholeWriting) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_THROW(ToJson(nan), JsonError);
    EXPECT_THROW(ToJson(-inf), JsonError);
    // The infinity sits in a list, inside an Any, inside a map, after values that can be written.
    // The error must still leave ToJson, so the caller gets no partial text.
    EXPECT_THROW(ToJson(std::map<std::string, Any>{{"a", 1}, {"b", std::vector<float>{1, inf}}}),
                 JsonError);
}

TEST(JsonWriter, DateTimeOutsideRfc3339FailsAndLeavesOutputUnchanged) {
    // Each entry lies just outside a limit: years 10000 and -1 do not fit the four digits of the
    // format, and an offset of 24 hours is one minute past the 23:59 that the table accepts, in
    // either direction.
    const DateTime kBad[] = {
        {sys_days{year{10000} / January / 1}, 0},
        {sys_days{year{-1} / December / 31}, 0},
        {sys_days{2021y / January / 1}, 24 * 3600},
        {sys_days{2021y / January / 1}, -24 * 3600},
    };
    for (const auto& t : kBad) {
        // The text stands for output already written by earlier calls. Time has to validate before
        // it appends, or a caught error would leave half a value behind.
        std::string out = "[1";
        JsonWriter w(out);
        EXPECT_THROW(w.Time(t), JsonError);
        EXPECT_EQ(out, "[1");
    }
}

// The caller gives only the structure; commas come from the writer, which has to remember for each
// open level whether something was written there before.
TEST(JsonWriter, WriterPlacesCommasAndRawValues) {
    std::string out;
    JsonWriter w(out);
    w.BeginArray();
    w.BeginObject();
    w.Key("a");
    // Raw text is inserted unchanged but counts as the value of the key, so the next key gets a
    // comma.
    w.Raw("{}");
    // RawKey expects the finished key, already quoted and with its colon, and adds only the comma
    // in front.
    w.RawKey("\"b\":");
    w.BeginArray();
    w.EndArray();
    w.EndObject();
    // After the object closes the writer is back at the array level, where one element exists, so
    // null is preceded by a comma.
    w.Null();
    w.EndArray();
    EXPECT_EQ(out, R"([{"a":{},"b":[]},null])");
}

}  // namespace
}  // namespace base::model
