/*
 * Pins the exact JSON text of the response envelope by comparing whole strings, so key order,
 * escaping and null data are all part of the check. Results are built with Success, Error or
 * ServerError and then rendered by ToJson. Separate tests tie IsSuccess to the code and cover data
 * that JSON cannot express.
 */
#include "base/model/result/result.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

namespace base::model {
namespace {

struct LoginData {
    std::string Token;
    std::string Username;
};
// Both members are expected in the JSON under keys with a lower-case first letter, token and
// username.
OPS_RECORD(LoginData, (), (Token, Username))

TEST(Result, EnvelopesAsOnTheWire) {
    struct Case {
        const char* name;
        Result result;
        std::string want;
    };
    // The map is filled with username first, yet token is expected first because std::map iterates
    // in key order; the record must give that same text.
    const Case cases[] = {
        {"success with a map",
         Success(std::map<std::string, std::string>{{"username", "admin"}, {"token", "t.k.n"}}),
         R"({"code":200,"msg":"success","data":{"token":"t.k.n","username":"admin"}})"},
        {"success with a record", Success(LoginData{"t.k.n", "admin"}),
         R"({"code":200,"msg":"success","data":{"token":"t.k.n","username":"admin"}})"},
        {"success with an empty list", Success(std::vector<int>{}),
         R"({"code":200,"msg":"success","data":[]})"},
        {"success without data", Success(), R"({"code":200,"msg":"success","data":null})"},
        {"business error", Error(400, "用户名或密码错误"),
         R"({"code":400,"msg":"用户名或密码错误","data":null})"},
        {"token error", Error(501, "token error"),
         R"({"code":501,"msg":"token error","data":null})"},
        {"server error", ServerError(), R"({"code":500,"msg":"server error","data":null})"},
        {"message with < and &", Error(400, "a<b&c"),
         R"({"code":400,"msg":"a\u003cb\u0026c","data":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result.ToJson(), c.want);
    }
}

TEST(Result, IsSuccessOnlyForCode200) {
    EXPECT_TRUE(Success().IsSuccess());
    for (std::int16_t code : {400, 500, 501}) {
        EXPECT_FALSE(Error(code, "x").IsSuccess()) << code;
    }
}

TEST(Result, UnwritableDataGivesEmptyTextAndPrintsTheLine) {
    // JSON has no NaN, and one such element spoils the whole result: not even the 1.0 before it is
    // written.
    Result r = Success(std::vector<double>{1.0, std::numeric_limits<double>::quiet_NaN()});
    testing::internal::CaptureStdout();
    std::string json = r.ToJson();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "data转json错误\n");
    EXPECT_EQ(json, "");
}

}  // namespace
}  // namespace base::model
