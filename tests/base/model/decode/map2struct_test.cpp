/*
 * Exercises Map2Struct, which fills a record's fields from a map of loosely typed values, along
 * with the naming rule that turns a key into a field name. A key with a dot addresses a field
 * inside a nested record instead. The value is converted by the kind of the field, and a failed
 * conversion comes back as an error text. The probe records offer supported and unsupported field
 * kinds, and decodeOne feeds them one entry at a time. The map is changed on the way: dotted keys
 * are taken out.
 */
#include "base/model/decode/map2struct.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/model/json/json.h"
#include "base/utils/str_template.h"

namespace base::model {
using utils::MapValue;
using utils::ValueMap;
namespace {

struct DeepRec {
    std::int64_t Count = 0;
};
OPS_RECORD(DeepRec, (), (Count))

struct InnerRec {
    std::int64_t Count = 0;
    std::string Name;
    // Empty until a dotted key such as Inner.Deep.count creates it, two levels below the probe.
    std::optional<DeepRec> Deep;
};
OPS_RECORD(InnerRec, (), (Count, Name, Deep))

struct BaseRec {
    std::uint64_t Id = 0;
    std::string Creator;
    std::optional<model::DateTime> UpdateTime;
};
OPS_RECORD(BaseRec, (), (Id, Creator, UpdateTime))

// Resembles a monitor sample and a `top` summary, with one field of every other kind.
struct ProbeRec : BaseRec {
    model::DateTime CreateTime;
    float CpuUs = 0;
    float CpuRate = 0;
    std::string SysLoad;
    std::int64_t TotalTask = 0;
    // Integers of several widths, signed and unsigned, because the range applied to text follows
    // the width of the field.
    std::int8_t Small = 0;
    std::int32_t Mid = 0;
    std::uint8_t U8 = 0;
    std::uint32_t U32 = 0;
    double Ratio = 0;
    bool Flag = false;
    std::vector<int> List;
    std::array<int, 2> Pair{};
    std::map<std::string, int> Dict;
    model::Any Anything;
    // This field and the next two can be empty and get their target created on demand, whereas
    // Held lies inside the record and needs no creation.
    std::optional<std::int64_t> MaybeCount;
    std::unique_ptr<std::string> Note;
    std::shared_ptr<InnerRec> Inner;
    InnerRec Held;
    // A const field is listed like the others, yet a key for it is skipped without an error.
    const int Fixed = 1;
};
// The second argument names the base record, so Id, Creator and UpdateTime are not listed again;
// the creator case below shows that they are still reached.
OPS_RECORD(ProbeRec, (BaseRec),
           (CreateTime, CpuUs, CpuRate, SysLoad, TotalTask, Small, Mid, U8, U32, Ratio, Flag, List,
            Pair, Dict, Anything, MaybeCount, Note, Inner, Held, Fixed))

// The error's text, "" for success.
std::string errText(const biz::Expected<>& err) {
    return err.has_error() ? err.error().Message() : "";
}

// Map2Struct changes the map it is given, so each call builds its own.
biz::Expected<> decodeOne(const std::string& key, MapValue value, ProbeRec& rec) {
    ValueMap m;
    m.emplace(key, std::move(value));
    return Map2Struct(m, &rec);
}

TEST(Map2Struct, ConvertsEachSourceByFieldKind) {
    // Ref holds a plain pointer, so text42 has to outlive ref42 and the case made from it.
    const MapValue text42("42");
    const MapValue ref42(MapValue::Ref{&text42});
    struct Case {
        std::string_view name, key;
        MapValue value;
        std::function<void(const ProbeRec&)> expect;
    };
    // The prefix of a text decides its base: 0x1F is 31, 017 is 15, 0b101 is 5. Single underscores
    // may separate digits. Numbers are cast rather than range-checked: the integer 300 keeps its
    // low eight bits in an 8-bit field and becomes 300 - 256 = 44, the largest uint64 becomes -1,
    // and -2.9 loses its fraction. The float 0.1f is widened to double before it is printed, which
    // brings out the digits of its rounding. Keys that match no field are skipped without an
    // error.
    const Case cases[] = {
        {"decimal text", "totalTask", "123", [](auto& r) { EXPECT_EQ(r.TotalTask, 123); }},
        {"hex text", "totalTask", "0x1F", [](auto& r) { EXPECT_EQ(r.TotalTask, 31); }},
        {"leading zero is octal", "totalTask", "017", [](auto& r) { EXPECT_EQ(r.TotalTask, 15); }},
        {"binary text", "totalTask", "0b101", [](auto& r) { EXPECT_EQ(r.TotalTask, 5); }},
        {"0o octal", "totalTask", "0O17", [](auto& r) { EXPECT_EQ(r.TotalTask, 15); }},
        {"underscores", "totalTask", "1_000", [](auto& r) { EXPECT_EQ(r.TotalTask, 1000); }},
        {"signed hex", "totalTask", "-0x_10", [](auto& r) { EXPECT_EQ(r.TotalTask, -16); }},
        {"int8 lowest", "small", "-128", [](auto& r) { EXPECT_EQ(r.Small, -128); }},
        {"bool into int", "totalTask", true, [](auto& r) { EXPECT_EQ(r.TotalTask, 1); }},
        {"uint read as signed", "totalTask", std::numeric_limits<std::uint64_t>::max(),
         [](auto& r) { EXPECT_EQ(r.TotalTask, -1); }},
        {"float truncated", "totalTask", -2.9, [](auto& r) { EXPECT_EQ(r.TotalTask, -2); }},
        {"number cut to int8", "small", std::int64_t{300}, [](auto& r) { EXPECT_EQ(r.Small, 44); }},
        {"number cut to uint8", "u8", std::int64_t{300}, [](auto& r) { EXPECT_EQ(r.U8, 44); }},
        {"uint text", "u32", "4294967295", [](auto& r) { EXPECT_EQ(r.U32, 4294967295u); }},
        {"float text", "cpuUs", "1.5", [](auto& r) { EXPECT_EQ(r.CpuUs, 1.5f); }},
        {"float32 upper range", "cpuUs", "3.4e38", [](auto& r) { EXPECT_EQ(r.CpuUs, 3.4e38f); }},
        {"hex float", "cpuUs", "0x1.8p1", [](auto& r) { EXPECT_EQ(r.CpuUs, 3.0f); }},
        {"float underscores", "ratio", "1_000.5", [](auto& r) { EXPECT_EQ(r.Ratio, 1000.5); }},
        {"infinity word", "cpuUs", "-Infinity",
         [](auto& r) { EXPECT_EQ(r.CpuUs, -std::numeric_limits<float>::infinity()); }},
        {"nan word", "ratio", "nAn", [](auto& r) { EXPECT_TRUE(std::isnan(r.Ratio)); }},
        {"underflow is zero", "ratio", "1e-400", [](auto& r) { EXPECT_EQ(r.Ratio, 0.0); }},
        {"int into float", "cpuUs", std::int8_t{-3}, [](auto& r) { EXPECT_EQ(r.CpuUs, -3.0f); }},
        {"int into text", "sysLoad", 5, [](auto& r) { EXPECT_EQ(r.SysLoad, "5"); }},
        {"bool into text", "sysLoad", true, [](auto& r) { EXPECT_EQ(r.SysLoad, "1"); }},
        {"double into text", "sysLoad", 0.1, [](auto& r) { EXPECT_EQ(r.SysLoad, "0.1"); }},
        {"float32 widened into text", "sysLoad", 0.1f,
         [](auto& r) { EXPECT_EQ(r.SysLoad, "0.10000000149011612"); }},
        {"large double without exponent", "sysLoad", 1e21,
         [](auto& r) { EXPECT_EQ(r.SysLoad, "1000000000000000000000"); }},
        {"NaN into text", "sysLoad", std::nan(""), [](auto& r) { EXPECT_EQ(r.SysLoad, "NaN"); }},
        {"-Inf into text", "sysLoad", -std::numeric_limits<double>::infinity(),
         [](auto& r) { EXPECT_EQ(r.SysLoad, "-Inf"); }},
        {"bytes into text", "sysLoad", MapValue::Bytes{'o', 'k'},
         [](auto& r) { EXPECT_EQ(r.SysLoad, "ok"); }},
        {"underscored key", "cpu_us", "2.5", [](auto& r) { EXPECT_EQ(r.CpuUs, 2.5f); }},
        {"upper-case key names nothing", "CPUUS", "2.5", [](auto& r) { EXPECT_EQ(r.CpuUs, 0); }},
        {"dashed key names nothing", "cpu-us", "2.5", [](auto& r) { EXPECT_EQ(r.CpuUs, 0); }},
        {"unknown key", "upAndUsers", "14:01:22 up 10 days",
         [](auto& r) { EXPECT_EQ(r.TotalTask, 0); }},
        {"field of the base record", "creator", "ops",
         [](auto& r) { EXPECT_EQ(r.Creator, "ops"); }},
        {"field that cannot be set", "fixed", "5", [](auto& r) { EXPECT_EQ(r.Fixed, 1); }},
        {"reference source followed once", "totalTask", ref42,
         [](auto& r) { EXPECT_EQ(r.TotalTask, 42); }},
        {"optional created", "maybeCount", "7", [](auto& r) { EXPECT_EQ(r.MaybeCount, 7); }},
        {"pointer created", "note", std::uint16_t{5},
         [](auto& r) {
             // ASSERT_TRUE leaves just this lambda, which is enough to protect the dereference
             // below.
             ASSERT_TRUE(r.Note);
             EXPECT_EQ(*r.Note, "5");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record for each case, so a field that is expected to stay untouched shows its
        // default.
        ProbeRec rec;
        EXPECT_EQ(errText(decodeOne(std::string(c.key), c.value, rec)), "");
        c.expect(rec);
    }
}

TEST(Map2Struct, RefusesWithTheDecoderMessage) {
    const MapValue text("x");
    // Put behind a second Ref in the cpuUs case: one level is followed, and what remains is still
    // a reference, reported as type *string.
    const MapValue refToText(MapValue::Ref{&text});
    struct Case {
        std::string_view key;
        MapValue value;
        std::string_view want;
    };
    // Text is checked against the field's own range, unlike numbers: -129 is one below int8,
    // 0x80000000 is one above int32, and 9223372036854775808 is one above int64. 3.5e38 exceeds a
    // float32, whose largest value is about 3.4e38. Unsigned text takes no sign, so "-1" is a
    // syntax error while the number -1 is an overflow. 0x1.8 lacks the binary exponent with which
    // 0x1.8p1 reads as 1.5 * 2 = 3. The messages carry the field name, not the key.
    const Case cases[] = {
        {"totalTask", "",
         R"(cannot parse 'TotalTask' as int: strconv.ParseInt: parsing "": invalid syntax)"},
        {"totalTask", "08",
         R"(cannot parse 'TotalTask' as int: strconv.ParseInt: parsing "08": invalid syntax)"},
        {"totalTask", " 12",
         R"(cannot parse 'TotalTask' as int: strconv.ParseInt: parsing " 12": invalid syntax)"},
        {"totalTask", "1__0",
         R"(cannot parse 'TotalTask' as int: strconv.ParseInt: parsing "1__0": invalid syntax)"},
        {"totalTask", "0x",
         R"(cannot parse 'TotalTask' as int: strconv.ParseInt: parsing "0x": invalid syntax)"},
        {"totalTask", "1\n\"",
         R"(cannot parse 'TotalTask' as int: strconv.ParseInt: parsing "1\n\"": invalid syntax)"},
        {"totalTask", "9223372036854775808",
         R"(cannot parse 'TotalTask' as int: strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
        {"small", "-129",
         R"(cannot parse 'Small' as int: strconv.ParseInt: parsing "-129": value out of range)"},
        {"mid", "0x80000000",
         R"(cannot parse 'Mid' as int: strconv.ParseInt: parsing "0x80000000": value out of range)"},
        {"u8", "256",
         R"(cannot parse 'U8' as uint: strconv.ParseUint: parsing "256": value out of range)"},
        {"id", "-1",
         R"(cannot parse 'Id' as uint: strconv.ParseUint: parsing "-1": invalid syntax)"},
        {"id", "+1",
         R"(cannot parse 'Id' as uint: strconv.ParseUint: parsing "+1": invalid syntax)"},
        {"id", std::int64_t{-1}, "cannot parse 'Id', -1 overflows uint"},
        {"id", -1.5, "cannot parse 'Id', -1.500000 overflows uint"},
        {"cpuUs", "abc",
         R"(cannot parse 'CpuUs' as float: strconv.ParseFloat: parsing "abc": invalid syntax)"},
        {"cpuUs", "3.5e38",
         R"(cannot parse 'CpuUs' as float: strconv.ParseFloat: parsing "3.5e38": value out of range)"},
        {"ratio", "1e309",
         R"(cannot parse 'Ratio' as float: strconv.ParseFloat: parsing "1e309": value out of range)"},
        {"cpuUs", "0x1.8",
         R"(cannot parse 'CpuUs' as float: strconv.ParseFloat: parsing "0x1.8": invalid syntax)"},
        {"cpuUs", "1_.5",
         R"(cannot parse 'CpuUs' as float: strconv.ParseFloat: parsing "1_.5": invalid syntax)"},
        {"cpuUs", "infin",
         R"(cannot parse 'CpuUs' as float: strconv.ParseFloat: parsing "infin": invalid syntax)"},
        {"cpuUs", "+nan",
         R"(cannot parse 'CpuUs' as float: strconv.ParseFloat: parsing "+nan": invalid syntax)"},
        {"createTime", "2024-01-01", "CreateTime: unsupported type: struct"},
        {"updateTime", std::int64_t{1}, "UpdateTime: unsupported type: struct"},
        {"flag", true, "Flag: unsupported type: bool"},
        {"list", "1", "List: unsupported type: slice"},
        {"pair", "1", "Pair: unsupported type: array"},
        {"dict", "1", "Dict: unsupported type: map"},
        {"anything", "1", "Anything: unsupported type: interface"},
        {"held", "1", "Held: unsupported type: struct"},
        {"totalTask", MapValue::Bytes{'1'},
         "'TotalTask' expected type 'int64', got unconvertible type '[]uint8'"},
        {"u32", MapValue::Other{"[]interface {}"},
         "'U32' expected type 'uint32', got unconvertible type '[]interface {}'"},
        {"sysLoad", MapValue::Other{"map[string]interface {}"},
         "'SysLoad' expected type 'string', got unconvertible type 'map[string]interface {}'"},
        {"cpuUs", MapValue::Ref{&refToText},
         "'CpuUs' expected type 'float32', got unconvertible type '*string'"},
        {"maybeCount", "x",
         R"(cannot parse 'MaybeCount' as int: strconv.ParseInt: parsing "x": invalid syntax)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " <- " << c.value.TypeName());
        ProbeRec rec;
        auto err = decodeOne(std::string(c.key), c.value, rec);
        ASSERT_TRUE(err.has_error());
        EXPECT_EQ(err.error().Message(), c.want);
        EXPECT_FALSE(rec.MaybeCount.has_value());  // a failed conversion stores nothing
    }
}

TEST(Map2Struct, NullValuesLeaveFieldsAsTheyAre) {
    ProbeRec rec;
    rec.TotalTask = 9;
    rec.MaybeCount = 3;
    rec.Note = std::make_unique<std::string>("n");
    // Two kinds of null: MapValue() carries no value and leaves even the optional at 3, while
    // Ref{nullptr} is a reference to nothing and clears Note. For sysLoad, a plain string, it is
    // no error and the text stays empty.
    ValueMap m{{"totalTask", MapValue()},
               {"maybeCount", MapValue()},
               {"sysLoad", MapValue(MapValue::Ref{nullptr})},
               {"note", MapValue(MapValue::Ref{nullptr})}};
    EXPECT_EQ(errText(Map2Struct(m, &rec)), "");
    EXPECT_EQ(rec.TotalTask, 9);
    EXPECT_EQ(rec.MaybeCount, 3);
    EXPECT_EQ(rec.SysLoad, "");
    EXPECT_EQ(rec.Note, nullptr);  // a null reference resets a reference field
}

TEST(Map2Struct, FillsExistingReferenceInPlace) {
    ProbeRec rec;
    rec.Inner = std::make_shared<InnerRec>();
    // Kept to compare addresses afterwards. Decoding must write through the existing object, since
    // other holders of a shared record would not see a replacement.
    auto* before = rec.Inner.get();
    rec.Note = std::make_unique<std::string>("old");
    std::string* noteBefore = rec.Note.get();
    // The part after the dot goes through the usual key naming, so Inner.Count here and
    // Inner.count in the next test reach the same field.
    ValueMap m{{"Inner.Count", "4"}, {"note", "new"}};
    EXPECT_EQ(errText(Map2Struct(m, &rec)), "");
    EXPECT_EQ(rec.Inner.get(), before);
    EXPECT_EQ(rec.Inner->Count, 4);
    EXPECT_EQ(rec.Note.get(), noteBefore);
    EXPECT_EQ(*rec.Note, "new");
}

TEST(Map2Struct, DottedKeysFillReferencedRecords) {
    ProbeRec rec;
    // The part before the dot must equal the field name, so inner.count reaches nothing and Count
    // stays 3, not 6. It is no error either. Inner and Deep start out empty and are created for
    // their keys; Held is filled where it is.
    ValueMap m{{"Inner.count", "3"}, {"Inner.name", "disk"}, {"Inner.Deep.count", "8"},
               {"Held.count", "5"},  {"inner.count", "6"},  // prefixes are matched as written
               {"totalTask", "2"}};
    EXPECT_EQ(errText(Map2Struct(m, &rec)), "");
    ASSERT_TRUE(rec.Inner);
    EXPECT_EQ(rec.Inner->Count, 3);
    EXPECT_EQ(rec.Inner->Name, "disk");
    ASSERT_TRUE(rec.Inner->Deep);
    EXPECT_EQ(rec.Inner->Deep->Count, 8);
    EXPECT_EQ(rec.Held.Count, 5);
    EXPECT_EQ(rec.TotalTask, 2);
    // Keys without a dot are read but stay in the map, while the dotted ones are gone, inner.count
    // included. A second decode from the same map would therefore lack the nested values.
    EXPECT_EQ(m, (ValueMap{{"totalTask", "2"}}));
}

TEST(Map2Struct, DottedKeysAreRemovedAlsoWhenDecodingFails) {
    struct Case {
        std::string_view name;
        ValueMap m;
        std::string_view want;
    };
    // The prefix in inner.x names no field and raises no error by itself, so the failure reported
    // is that of totalTask. TotalTask and MaybeCount do exist but hold integers, hence the message
    // about the prefix. A failure inside a nested record names the inner field alone: Count, not
    // Inner.Count.
    const Case cases[] = {
        {"later entry fails",
         {{"inner.x", "1"}, {"totalTask", "bad"}},
         R"(cannot parse 'TotalTask' as int: strconv.ParseInt: parsing "bad": invalid syntax)"},
        {"prefix names no record", {{"TotalTask.x", "1"}}, "TotalTask不是结构体"},
        {"prefix refers to no record", {{"MaybeCount.x", "1"}}, "MaybeCount不是结构体"},
        {"sub-map value fails",
         {{"Inner.count", "z"}},
         R"(cannot parse 'Count' as int: strconv.ParseInt: parsing "z": invalid syntax)"},
    };
    // Copied, not referenced, because Map2Struct removes keys from the map and the cases are
    // const.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        ProbeRec rec;
        auto err = Map2Struct(c.m, &rec);
        ASSERT_TRUE(err.has_error());
        EXPECT_EQ(err.error().Message(), c.want);
        // The removal must not depend on success, so a caller that handles the error finds the
        // same kind of map as after a clean decode.
        for (const auto& [key, value] : c.m) {
            EXPECT_EQ(key.find('.'), std::string::npos) << key;
        }
    }
}

TEST(Map2Struct, NullTargetIsUnaddressable) {
    ValueMap m{{"totalTask", "1"}};
    // The cast supplies the record type, which a bare nullptr does not carry.
    auto err = Map2Struct(m, static_cast<ProbeRec*>(nullptr));
    ASSERT_TRUE(err.has_error());
    EXPECT_EQ(err.error().Message(), "to value is unaddressable");
}

TEST(Map2Struct, MonitorOutputDecodesIntoTheSample) {
    ValueMap m;
    // The literal text around the placeholders, the % signs included, is matched and dropped, so
    // cpuRate arrives as 12.5; with the sign left on, it would not parse as a float. memRate has
    // no field in the probe and is ignored.
    ReverStrTemplate("cpuRate:{cpuRate}%,memRate:{memRate}%,sysLoad:{sysLoad}\n",
                     "cpuRate:12.5%,memRate:40.1%,sysLoad:0.52\n", m);
    ProbeRec rec;
    EXPECT_EQ(errText(Map2Struct(m, &rec)), "");
    // 12.5 is exact in binary, so the floats can be compared for equality.
    EXPECT_EQ(rec.CpuRate, 12.5f);
    EXPECT_EQ(rec.SysLoad, "0.52");
}

TEST(Map2Struct, KeyBecomesFieldName) {
    struct Case {
        std::string_view key, want;
    };
    // An underscore in the key changes the rule: cpu_rate x loses its separators, the space too,
    // and gives CpuRateX, while cpu rate keeps its space as Cpu Rate. Without an underscore the
    // first letter of each word is capitalised, also after a dash, so cpu-rate becomes Cpu-Rate,
    // which cannot be a field name. Other letters keep their case, so CPURATE does not match
    // CpuRate. A digit does not end a word: x1y_2z gives X1y2z. One literal is split because its d
    // would otherwise be read as part of the hex escape.
    constexpr Case cases[] = {
        {"cpuRate", "CpuRate"},
        {"cpu_rate", "CpuRate"},
        {"CPURATE", "CPURATE"},
        {"cpu-rate", "Cpu-Rate"},
        {"cpu rate", "Cpu Rate"},
        {"cpu_rate x", "CpuRateX"},
        {"x1y_2z", "X1y2z"},
        {"\xc4\xb1"
         "d",
         "Id"},
        {"a\xffz", "A\xef\xbf\xbdz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(detail::FieldNameOfKey(c.key), c.want);
    }
    // Called directly, Case2Camel treats underscores and spaces alike as separators. Empty pieces
    // vanish, so leading, doubled and trailing underscores leave no trace: _a__b_ gives AB.
    EXPECT_EQ(Case2Camel("hello_big world"), "HelloBigWorld");
    EXPECT_EQ(Case2Camel("_a__b_"), "AB");
}

}  // namespace
}  // namespace base::model
