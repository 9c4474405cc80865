// Decoding of the terminal's browser messages.
#include "devops/machine/terminal/ws_msg.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace devops::machine {
namespace {

// A value of the wrong type is an error, yet the fields that fit are still filled in, so both the
// error and the message are checked in each case.
TEST(WsMsgTest, DecodesFieldsIgnoringCaseAndKeepsWhatFitsOnTypeFaults) {
    struct Case {
        std::string_view name, text;
        std::string_view type, msg;
        std::int64_t cols, rows;
        bool fails;
    };
    // There are two kinds of failure. A wrong type leaves only its own field at zero: "cols":"120"
    // fails, but rows still becomes 30. Text that is not one whole JSON value leaves the message
    // untouched, even when a good type field came first, as in the trailing and truncated cases.
    // Whole numbers must be written as such: 1e2 is refused although it equals 100, and
    // 9223372036854775808 is one above the largest int64.
    constexpr Case kCases[] = {
        {"cmd", R"({"type":"cmd","msg":"ls\r"})", "cmd", "ls\r", 0, 0, false},
        {"resize", R"({"type":"resize","cols":120,"rows":30})", "resize", "", 120, 30, false},
        {"any letter case", R"({"TYPE":"cmd","Msg":"x","COLS":1,"rOwS":2})", "cmd", "x", 1, 2,
         false},
        {"later key wins", R"({"type":"a","TYPE":"b","type":"c"})", "c", "", 0, 0, false},
        {"unknown keys and nesting skipped", R"({"x":{"type":"no"},"type":"cmd","y":[1]})", "cmd",
         "", 0, 0, false},
        {"null leaves zero", R"({"type":null,"cols":null})", "", "", 0, 0, false},
        {"escapes", R"({"msg":"a\u0015\n\"b"})", "", "a\x15\n\"b", 0, 0, false},
        {"text cols", R"({"type":"resize","cols":"120","rows":30})", "resize", "", 0, 30, true},
        {"fraction", R"({"cols":1.5,"rows":3})", "", "", 0, 3, true},
        {"exponent", R"({"cols":1e2,"rows":3})", "", "", 0, 3, true},
        {"beyond int64", R"({"cols":9223372036854775808,"rows":3})", "", "", 0, 3, true},
        {"int64 limit", R"({"cols":-9223372036854775808})", "", "", INT64_MIN, 0, false},
        {"number msg", R"({"type":"cmd","msg":5})", "cmd", "", 0, 0, true},
        {"object type", R"({"type":{"a":1},"msg":"m"})", "", "m", 0, 0, true},
        {"bool rows", R"({"rows":true,"cols":4})", "", "", 4, 0, true},
        {"not json", "hello", "", "", 0, 0, true},
        {"empty", "", "", "", 0, 0, true},
        {"trailing text", R"({"type":"cmd"} x)", "", "", 0, 0, true},
        {"truncated", R"({"type":"cmd","msg":"ab)", "", "", 0, 0, true},
        {"array", R"(["cmd"])", "", "", 0, 0, true},
        {"top-level text", R"("cmd")", "", "", 0, 0, true},
        {"top-level null", "null", "", "", 0, 0, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh message for each case, so an expected zero or empty text means the field was not
        // set.
        WsMsg msg;
        auto err = DecodeWsMsg(c.text, msg);
        EXPECT_EQ(err.has_error(), c.fails) << (err.has_error() ? err.error().Message() : "");
        EXPECT_EQ(msg.Type, c.type);
        EXPECT_EQ(msg.Msg, c.msg);
        EXPECT_EQ(msg.Cols, c.cols);
        EXPECT_EQ(msg.Rows, c.rows);
    }
}

TEST(WsMsgTest, FaultTextsNameTheFieldAndItsType) {
    struct Case {
        std::string_view text, want;
    };
    // The fault names the kind of JSON value found and the field it was meant for. Numbers are
    // quoted as written, and a fault of the whole value names WsMsg without a field.
    constexpr Case kCases[] = {
        {R"({"cols":"120"})", "cannot decode string into WsMsg.cols of type int"},
        {R"({"rows":1.5})", "cannot decode number 1.5 into WsMsg.rows of type int"},
        {R"({"msg":5})", "cannot decode number 5 into WsMsg.msg of type string"},
        {R"({"type":[1]})", "cannot decode array into WsMsg.type of type string"},
        {R"(["cmd"])", "cannot decode array into WsMsg"},
        {R"({"type":"cmd"} x)", "extra data"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        WsMsg msg;
        auto err = DecodeWsMsg(c.text, msg);
        // Ends the test here when decoding succeeds, since there would be no error to read the
        // text from.
        ASSERT_TRUE(err.has_error());
        EXPECT_EQ(err.error().Message(), c.want);
    }
}

TEST(WsMsgTest, TypedBytesPassUnchangedEvenWhenNotUtf8) {
    WsMsg msg;
    // The bytes stand raw in the JSON text, and 0xff occurs in no valid UTF-8. Refusing or
    // replacing it would change what the user typed before it reaches the shell.
    std::string text = "{\"type\":\"cmd\",\"msg\":\"\xe4\xb8\xad\xff\"}";
    EXPECT_FALSE(DecodeWsMsg(text, msg).has_error());
    EXPECT_EQ(msg.Msg, "\xe4\xb8\xad\xff");
}

}  // namespace
}  // namespace devops::machine
