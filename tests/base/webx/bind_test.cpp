/*
 * Checks how request input becomes typed values: BindJsonAndValid fills a form from a JSON body,
 * while QueryInt and GetPageParam read integers from the query string. Each case builds a Request,
 * passes its router context to the function and compares the result or the text of the thrown
 * BizError. The two paths fail differently: a bad body also writes a 400 answer and aborts the
 * context, whereas a bad query parameter only throws. The expected JSON messages follow the
 * wording of Go's encoding/json.
 */
#include "base/webx/bind.h"

#include <gtest/gtest.h>

#include <string>

#include "base/biz/biz_error.h"
#include "devops/controllers/form/db_sql_save_form.h"
#include "devops/controllers/form/login_form.h"

namespace base::webx {
namespace {

using devops::controllers::form::DbSqlSaveForm;
using devops::controllers::form::LoginForm;

// Owns the request, the response and the context that ties them together. Members are initialised
// in declaration order, so req and resp have to stay above router. The constructor body fills req
// only after router is built, which works because router refers to req instead of copying it.
struct Request {
    explicit Request(std::string body = "", std::string rawQuery = "") {
        req.method = "POST";
        req.path = "/api/x";
        req.body = std::move(body);
        req.rawQuery = std::move(rawQuery);
    }
    HttpRequest req;
    HttpResponse resp;
    RouterCtx router{req, resp};
};

// The fault text of binding body into form, "" when it binds.
template <class Form>
std::string bindFault(std::string body, Form& form) {
    Request r(std::move(body));
    try {
        // On a fault this call commits a plain-text 400 answer and aborts the context before it
        // throws. The handler below checks all of that, so the tables only need to list the
        // message.
        BindJsonAndValid(r.router, form);
        return "";
    } catch (const biz::BizError& e) {
        EXPECT_EQ(e.Code(), 400);
        EXPECT_EQ(r.resp.status, 400);
        EXPECT_TRUE(r.resp.statusCommitted);
        EXPECT_EQ(r.resp.Header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_TRUE(r.router.IsAborted());
        return e.Error();
    }
}

// Two kinds of fault behave differently here. A syntax fault leaves the whole form untouched, even
// when a good pair came first: {"username":"a",} keeps "before". A type fault skips only its own
// field, so a numeric username is reported while password still becomes "p".
TEST(BindJson, LoginFormCases) {
    struct Case {
        std::string name, body, fault, username, password;
    };
    // Some string literals are split after a hex escape because the next letter, e, is itself a
    // hex digit and would be read as part of the escape. The bytes c5 bf are the long s, which
    // matches s when letter case is ignored; c5 a1 is another letter and matches nothing, so that
    // key is skipped.
    const Case cases[] = {
        {"empty body", "", "EOF", "before", "before"},
        {"blank body", " \n\t ", "EOF", "before", "before"},
        {"cut inside an object", R"({"username":"a")", "unexpected EOF", "before", "before"},
        {"cut inside a string", R"({"username":"a)", "unexpected EOF", "before", "before"},
        {"cut inside a literal", "tru", "unexpected EOF", "before", "before"},
        {"not JSON", "username=a", "invalid character 'u' looking for beginning of value", "before",
         "before"},
        {"missing colon", R"({"username" "a"})", "invalid character '\"' after object key",
         "before", "before"},
        {"missing comma", R"({"username":"a" "password":"b"})",
         "invalid character '\"' after object key:value pair", "before", "before"},
        {"bare key", "{username:1}",
         "invalid character 'u' looking for beginning of object key string", "before", "before"},
        {"trailing comma", R"({"username":"a",})",
         "invalid character '}' looking for beginning of object key string", "before", "before"},
        {"bad literal", "{\"username\":trux}",
         "invalid character 'x' in literal true (expecting 'e')", "before", "before"},
        {"control character in string", "{\"username\":\"a\nb\"}",
         "invalid character '\\n' in string literal", "before", "before"},
        {"bad escape", R"({"username":"\q"})", "invalid character 'q' in string escape code",
         "before", "before"},
        {"bad number", R"({"username":-x})", "invalid character 'x' in numeric literal", "before",
         "before"},
        {"empty object", "{}", "", "before", "before"},
        {"null body", "null", "", "before", "before"},
        {"null field", R"({"username":null,"password":"p"})", "", "before", "p"},
        {"extra keys", R"({"username":"a","password":"b","remember":true,"x":{"y":[1]}})", "", "a",
         "b"},
        {"any letter case", R"({"USERNAME":"a","PassWord":"b"})", "", "a", "b"},
        {"long s folds to s",
         "{\"u\xc5\xbf"
         "ername\":\"a\"}",
         "", "a", "before"},
        {"other non-ASCII letters do not fold",
         "{\"u\xc5\xa1"
         "ername\":\"a\"}",
         "", "before", "before"},
        {"later key wins", R"({"Username":"a","username":"b"})", "", "b", "before"},
        {"escapes decoded", R"({"username":"\u8fd0\u7ef4\n"})", "", "运维\n", "before"},
        {"invalid UTF-8 replaced", "{\"username\":\"a\xff\"}", "", "a\xef\xbf\xbd", "before"},
        {"unpaired surrogate escape", R"({"username":"\ud800x\\ud800"})", "",
         "\xef\xbf\xbdx\\ud800", "before"},
        {"trailing garbage ignored", R"({"username":"a"} xyz{)", "", "a", "before"},
        {"array body", "[]", "json: cannot unmarshal array into Go value of type form.LoginForm",
         "before", "before"},
        {"string body", R"("a")",
         "json: cannot unmarshal string into Go value of type form.LoginForm", "before", "before"},
        {"number body", "12", "json: cannot unmarshal number into Go value of type form.LoginForm",
         "before", "before"},
        {"number for a text field", R"({"username":1,"password":"p"})",
         "json: cannot unmarshal number into Go struct field LoginForm.Username of type string",
         "before", "p"},
        {"object for a text field", R"({"username":{"a":"b"}})",
         "json: cannot unmarshal object into Go struct field LoginForm.Username of type string",
         "before", "before"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both fields start as "before", so a row expecting "before" proves that the decoder left
        // the field alone, as it does for null and for missing keys.
        LoginForm form{"before", "before"};
        EXPECT_EQ(bindFault(c.body, form), c.fault);
        EXPECT_EQ(form.Username, c.username);
        EXPECT_EQ(form.Password, c.password);
    }
}

TEST(BindJson, SaveSqlFormCases) {
    struct Case {
        std::string name, body, fault, sql;
        std::int64_t type;
    };
    // Integers must be written as plain digits: 1e2 is refused although it equals 100, and the
    // message quotes the number as written. In the row with two type errors, "x" for type is the
    // one reported, [1] for sql is passed over, and the later "last" and 3 are still stored. A
    // trailing comma beats an earlier type error, since syntax is checked for the whole body
    // first.
    const Case cases[] = {
        {"usual keys", R"({"sql":"select 1","type":1})", "", "select 1", 1},
        {"both type and Type", R"({"type":1,"Type":2})", "", "", 2},
        {"negative and int64 bounds", R"({"type":-9223372036854775808})", "", "", INT64_MIN},
        {"int64 max", R"({"type":9223372036854775807})", "", "", INT64_MAX},
        {"minus zero", R"({"type":-0})", "", "", 0},
        {"string for an integer", R"({"type":"1","sql":"s"})",
         "json: cannot unmarshal string into Go struct field DbSqlSaveForm.Type of type int64", "s",
         0},
        {"fraction", R"({"type":1.5})",
         "json: cannot unmarshal number 1.5 into Go struct field DbSqlSaveForm.Type of type int64",
         "", 0},
        {"exponent", R"({"type":1e2})",
         "json: cannot unmarshal number 1e2 into Go struct field DbSqlSaveForm.Type of type int64",
         "", 0},
        {"beyond int64", R"({"type":9223372036854775808})",
         "json: cannot unmarshal number 9223372036854775808 into Go struct field "
         "DbSqlSaveForm.Type of type int64",
         "", 0},
        {"bool for an integer", R"({"type":true})",
         "json: cannot unmarshal bool into Go struct field DbSqlSaveForm.Type of type int64", "",
         0},
        {"first type error reported, later keys decoded",
         R"({"type":"x","sql":[1],"sql":"last","type":3})",
         "json: cannot unmarshal string into Go struct field DbSqlSaveForm.Type of type int64",
         "last", 3},
        {"syntax fault after a type error wins", R"({"type":"x",})",
         "invalid character '}' looking for beginning of object key string", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows that store nothing expect an empty Sql and a Type of 0, so they also rely on the
        // form's initial values.
        DbSqlSaveForm form;
        EXPECT_EQ(bindFault(c.body, form), c.fault);
        EXPECT_EQ(form.Sql, c.sql);
        EXPECT_EQ(form.Type, c.type);
    }
}

TEST(BindJson, DeepNestingWithinLimitsBinds) {
    // The object and 9000 arrays make 9001 levels. They sit under a key the form does not have, so
    // the value must be parsed and skipped without hitting the depth limit.
    std::string deep = R"({"x":)" + std::string(9000, '[') + std::string(9000, ']') + "}";
    LoginForm form;
    EXPECT_EQ(bindFault(deep, form), "");
    // With 10001 levels the depth fault is expected, not the type fault that an array body
    // otherwise gives, because it arises while the syntax is checked.
    std::string tooDeep = std::string(10001, '[') + std::string(10001, ']');
    EXPECT_EQ(bindFault(tooDeep, form), "invalid character '[' exceeded max depth");
}

TEST(BindJson, SaveSqlFormLogsWithFieldNames) {
    DbSqlSaveForm form{"select \"a\"", 2};
    // Output uses the member names Sql and Type, while request bodies usually carry sql and type.
    EXPECT_EQ(model::ToJson(form), R"({"Sql":"select \"a\"","Type":2})");
}

TEST(QueryInt, Cases) {
    struct Case {
        std::string name, query;
        std::optional<std::int64_t> want;  // nullopt: "query param not int"
    };
    // Values are percent-decoded before parsing, and a raw plus becomes a blank. So %2B5 turns
    // into "+5" and gives 5, while +5 turns into " 5" and is refused. Only decimal digits with an
    // optional sign pass, within the int64 range.
    const Case cases[] = {
        {"absent", "", 1},
        {"present and empty", "n=", 1},
        {"present without =", "n", 1},
        {"not a number", "n=abc", std::nullopt},
        {"negative", "n=-3", -3},
        {"zero", "n=0", 0},
        {"first value wins", "n=2&n=5", 2},
        {"encoded plus sign", "n=%2B5", 5},
        {"raw plus is a blank", "n=+5", std::nullopt},
        {"int64 max", "n=9223372036854775807", INT64_MAX},
        {"beyond int64 max", "n=9223372036854775808", std::nullopt},
        {"int64 min", "n=-9223372036854775808", INT64_MIN},
        {"beyond int64 min", "n=-9223372036854775809", std::nullopt},
        {"leading zeros", "n=007", 7},
        {"sign alone", "n=-", std::nullopt},
        {"encoded blank", "n=%205", std::nullopt},
        {"underscore", "n=1_000", std::nullopt},
        {"fraction", "n=1.0", std::nullopt},
        {"radix prefix", "n=0x10", std::nullopt},
        {"exponent", "n=1e3", std::nullopt},
        {"other parameters around", "a=x&n=12&b=y", 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request r("", c.query);
        if (c.want) {
            // The default is 1, and only the rows without a value expect 1, so a default cannot be
            // mistaken for a parsed number.
            EXPECT_EQ(QueryInt(r.router, "n", 1), *c.want);
        } else {
            try {
                QueryInt(r.router, "n", 1);
                // Reached only if QueryInt returns. It records a failure without leaving the loop,
                // so the remaining rows still run.
                ADD_FAILURE() << "accepted";
            } catch (const biz::BizError& e) {
                EXPECT_EQ(e.Code(), 400);
                EXPECT_EQ(e.Error(), "query param not int");
            }
            // Nothing has been written to the response at this point: QueryInt leaves the answer
            // to whoever catches the error.
            EXPECT_EQ(r.resp.status, 200);
            EXPECT_FALSE(r.resp.statusCommitted);
        }
    }
}

TEST(GetPageParam, DefaultsAndValues) {
    Request none;
    auto d = GetPageParam(none.router);
    EXPECT_EQ(d.PageNum, 1);
    EXPECT_EQ(d.PageSize, 10);
    // Numbers are passed on as sent, with no lower bound: -3 and 0 come back unchanged, so callers
    // have to cope with them.
    Request given("", "pageSize=0&pageNum=-3");
    auto p = GetPageParam(given.router);
    EXPECT_EQ(p.PageNum, -3);
    EXPECT_EQ(p.PageSize, 0);
    // One bad parameter is enough to throw, even though pageNum is valid.
    Request bad("", "pageNum=1&pageSize=x");
    EXPECT_THROW(GetPageParam(bad.router), biz::BizError);
}

}  // namespace
}  // namespace base::webx
