/*
 * Checks what the operation log writes to standard error for one request. Each test builds a
 * request, runs a handler through ReqCtx with the test pipeline, and compares the captured text or
 * the response. The handler steers the entry through ReqParam, ResData and what it throws.
 * Business failures are logged with their code, while other errors also bring a line from the
 * envelope writer and, where the exception carries a message, a stack trace.
 */
#include "base/ctx/log_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <stdexcept>
#include <vector>

#include "base/biz/biz_error.h"
#include "base/biz/failure.h"
#include "base/ctx/token.h"
#include "base/webx/bind.h"
#include "pipeline_fixture.h"
#include "tests/support/test_token.h"

namespace base::ctx {
namespace {

using testing::TestRequest;

// Stands in for a login body in the cases that make binding fail.
struct LoginLikeForm {
    std::string Username;
    std::string Password;
};
OPS_RECORD(LoginLikeForm, (), (Username, Password))

class OperationLog : public ::testing::Test {
  protected:
    // Runs one request through the chain and returns what the operation log wrote.
    static std::string logOf(TestRequest& t, std::optional<LogInfo> li, bool needToken,
                             const HandlerFunc& fn) {
        // The capture must begin before the request runs, since both the entry and the envelope
        // writer's line go to standard error.
        testing::StderrCapture capture;
        ReqCtx rc(&t.router, testing::TestPipeline());
        rc.WithNeedToken(needToken);
        // Without a LogInfo, WithLog is not called at all, which is different from passing an
        // empty description.
        if (li) {
            rc.WithLog(*li);
        }
        rc.Handle(fn);
        return capture.Text();
    }
};

// The line head up to the fields: time, level and caller. INFO shows the file's own name,
// ERROR its full path.
const std::string kInfoHead =
    R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[INFO\] \[log_info\.cpp:\d+\])";
// The line the envelope writer logs before the entry for a failure that is not a business one.
const std::string kServerErrorLine =
    R"(\S+ \S+ \[ERROR\] \[\S*src/base/webx/res\.cpp:\d+\] : [^\n]*\n)";
const std::string kErrorHead =
    R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[ERROR\] \[/\S*src/base/ctx/log_info\.cpp:\d+\])";

TEST_F(OperationLog, EntryLayouts) {
    // The user id and name in this token are what the expected "[uid=1] [uname=admin]" fields come
    // from. Entries of requests without a token lack both fields.
    const std::string admin = tests::support::TestToken(1, "admin", testing::kTokenKey);
    struct Case {
        std::string name;
        std::string method, path, query;
        bool withToken;
        LogInfo li;
        HandlerFunc fn;
        std::string want;  // regular expression over the whole output
    };
    const Case cases[] = {
        {"success without parameter", "GET", "/api/accounts", "pageNum=2&x=%20", true,
         NewLogInfo("获取账号列表"), [](ReqCtx&) {},
         kInfoHead +
             R"( \[uid=1\] \[uname=admin\] \[GET=/api/accounts\] : 获取账号列表 ->\d+ms\n)"},
        {"parameter text with <", "GET", "/api/dbs/3/select", "", true,
         NewLogInfo("执行数据库查询语句"), [](ReqCtx& rc) { rc.ReqParam = "select 1<2"; },
         kInfoHead + R"( \[uid=1\] \[uname=admin\] \[GET=/api/dbs/3/select\] : )" +
             R"(执行数据库查询语句 ->\d+ms\n--> "select 1\\u003c2"\n)"},
        {"empty text parameter is blank", "GET", "/x", "", true, NewLogInfo("d"),
         [](ReqCtx& rc) { rc.ReqParam = ""; }, kInfoHead + R"( .* : d ->\d+ms\n)"},
        {"response shown when asked", "GET", "/x", "", true, NewLogInfo("d").WithLogResp(true),
         [](ReqCtx& rc) {
             // The map sorts its keys, so the entry shows "a" before "b" although "b" is given
             // first.
             rc.ResData = std::map<std::string, int>{{"b", 2}, {"a", 1}};
         },
         kInfoHead + R"( .* : d ->\d+ms\n<-- \{"a":1,"b":2\}\n)"},
        {"response hidden unless asked", "GET", "/x", "", true, NewLogInfo("d"),
         [](ReqCtx& rc) {
             // Sets a response just as the case before does, but its LogInfo does not ask for it,
             // so no "<--" line may appear.
             rc.ResData = std::map<std::string, int>{{"a", 1}};
         },
         kInfoHead + R"( .* : d ->\d+ms\n)"},
        {"no response part without data", "GET", "/x", "", true, NewLogInfo("d").WithLogResp(true),
         [](ReqCtx& rc) { rc.ReqParam = 5; }, kInfoHead + R"( .* : d ->\d+ms\n--> 5\n)"},
        {"value that cannot be encoded", "GET", "/x", "", true, NewLogInfo("d"),
         [](ReqCtx& rc) { rc.ReqParam = std::nan(""); }, kInfoHead + R"( .* : d ->\d+ms\n--> \n)"},
        {"empty login body", "POST", "/api/accounts/login", "", false, NewLogInfo("用户登录"),
         [](ReqCtx& rc) {
             LoginLikeForm form;
             // The request has no body, so this call throws with the text EOF. The assignment
             // after it is not reached, which is why the expected entry has no "-->" line.
             webx::BindJsonAndValid(*rc.Router, form);
             rc.ReqParam = form.Username;
         },
         kErrorHead +
             R"( \[POST=/api/accounts/login\] : 用户登录\n<-e errCode: 400, errMsg: EOF\n)"},
        {"token refused", "GET", "/api/accounts", "", false, NewLogInfo("获取账号列表"),
         [](ReqCtx&) {},
         kErrorHead +
             R"( \[GET=/api/accounts\] : 获取账号列表\n<-e errCode: 501, errMsg: token error\n)"},
        {"business failure keeps the parameter", "GET", "/x", "", true, NewLogInfo("d"),
         [](ReqCtx& rc) {
             // Set before the throw, so the parameter is still there when the entry for the
             // failure is written.
             rc.ReqParam = "p";
             throw biz::NewBizErr("cmd不能为空");
         },
         kErrorHead + R"( .* : d\n--> "p"\n<-e errCode: 400, errMsg: cmd不能为空\n)"},
        {"other error with stack trace", "GET", "/x", "", true, NewLogInfo("d"),
         [](ReqCtx&) { throw biz::Failure("connection refused"); },
         kServerErrorLine + kErrorHead + R"( .* : d\n<-e errMsg: connection refused\n(.+\n)+)"},
        {"standard exception with stack trace", "GET", "/x", "", true, NewLogInfo("d"),
         [](ReqCtx&) { throw std::runtime_error("boom"); },
         kServerErrorLine + kErrorHead + R"( .* : d\n<-e errMsg: boom\n(.+\n)+)"},
        {"text with stack trace", "GET", "/x", "", true, NewLogInfo("d"),
         [](ReqCtx&) { throw std::string("oops"); },
         kServerErrorLine + kErrorHead + R"( .* : d\n<-e errMsg: oops\n(.+\n)+)"},
        {"failure of another kind", "GET", "/x", "", true, NewLogInfo("d"),
         [](ReqCtx&) { throw 42; }, kServerErrorLine + kErrorHead + R"( .* : d\n)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestRequest t(c.method, c.path, c.query);
        if (c.withToken) {
            t.WithHeader("Authorization", admin);
        }
        // The refused case demands a token but sends none. It is picked by its name, so renaming
        // the case means changing this line as well.
        bool needToken = c.withToken || c.name == "token refused";
        std::string log = logOf(t, c.li, needToken, c.fn);
        // The pattern must match the whole output, so a surplus line fails a case just as a
        // missing one does.
        EXPECT_TRUE(std::regex_match(log, std::regex(c.want))) << log;
    }
}

TEST_F(OperationLog, StackTraceShowsTheRaisingCall) {
    TestRequest t("GET", "/x");
    t.WithHeader("Authorization", tests::support::TestToken(1, "admin", testing::kTokenKey));
    // The error is thrown from a lambda in this source file, so the trace must name the file.
    std::string log =
        logOf(t, NewLogInfo("d"), true, [](ReqCtx&) { throw biz::Failure("connection refused"); });
    EXPECT_NE(log.find("log_info_test.cpp"), std::string::npos) << log;
}

// Reads past the end of a vector: the standard library raises the failure.
__attribute__((noinline)) int ReadPastTheEnd(const std::vector<int>& values) {
    // The index equals the size, one past the last element, so at() throws std::out_of_range for a
    // vector of any length: with {1, 2} it asks for index 2. The function is kept from being
    // inlined so that it has a frame of its own for the trace to name.
    return values.at(values.size());
}

// Exceptions of other libraries carry no stack: the one logged is where they were thrown.
TEST_F(OperationLog, StackTraceOfAForeignExceptionShowsWhereItWasThrown) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The skip returns from the test, so nothing below it is run in such a build.
    GTEST_SKIP() << "the sanitizers' runtimes own the throw hook";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
    // Clang tells of its sanitizers through __has_feature. That condition is nested in one of its
    // own because a preprocessor without the macro could not parse the call.
    GTEST_SKIP() << "the sanitizers' runtimes own the throw hook";
#endif
#endif
    for (bool inLibrary : {true, false}) {
        SCOPED_TRACE(inLibrary ? "thrown by the standard library" : "thrown here");
        TestRequest t("GET", "/x");
        t.WithHeader("Authorization", tests::support::TestToken(1, "admin", testing::kTokenKey));
        std::string log = logOf(t, NewLogInfo("d"), true, [&](ReqCtx& rc) {
            if (inLibrary) {
                // This throws before a value is assigned, so the throw below it is reached only in
                // the other round.
                rc.ReqParam = std::to_string(ReadPastTheEnd({1, 2}));
            }
            throw std::invalid_argument("bad");
        });
        // For the library's exception the trace must name the function that called into the
        // library, not merely the place where the error was caught.
        EXPECT_NE(log.find(inLibrary ? "ReadPastTheEnd" : "log_info_test.cpp"), std::string::npos)
            << log;
        EXPECT_EQ(log.find("raised.cpp"), std::string::npos) << log;
    }
}

TEST_F(OperationLog, StackTraceOfAnAnswerThatCannotBeWrittenShowsTheWriter) {
    TestRequest t("GET", "/x");
    t.WithHeader("Authorization", tests::support::TestToken(1, "admin", testing::kTokenKey));
    // JSON has no form for NaN. The handler itself returns normally and the failure arises only
    // when the answer is encoded, so the trace leads to the writer. As a request parameter the
    // same value merely leaves an empty "-->" line.
    std::string log =
        logOf(t, NewLogInfo("d"), true, [](ReqCtx& rc) { rc.ResData = std::nan(""); });
    EXPECT_NE(log.find("json_writer.cpp"), std::string::npos) << log;
}

TEST_F(OperationLog, BindFailureAnswersWithStatus400AndText) {
    // The body is a single space, which is reported as EOF just like a body that is missing
    // altogether.
    TestRequest t("POST", "/api/accounts/login", "", " ");
    // The returned log text is not needed here; the checks look at the response that the request
    // object keeps.
    logOf(t, NewLogInfo("用户登录"), false, [](ReqCtx& rc) {
        LoginLikeForm form;
        webx::BindJsonAndValid(*rc.Router, form);
    });
    EXPECT_EQ(t.resp.status, 400);
    // The body is a JSON envelope, but a failed bind is expected to be answered as plain text, and
    // with HTTP status 400 as well as code 400 inside the envelope.
    EXPECT_EQ(t.resp.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(t.resp.body, R"({"code":400,"msg":"EOF","data":null})");
    EXPECT_TRUE(t.router.IsAborted());
}

TEST_F(OperationLog, NothingWithoutLogInfo) {
    for (bool fails : {false, true}) {
        TestRequest t("GET", "/x");
        std::string log = logOf(t, std::nullopt, true, [&](ReqCtx&) {
            if (fails) {
                throw biz::NewBizErr("bad");
            }
        });
        EXPECT_EQ(log, "");
    }
}

}  // namespace
}  // namespace base::ctx
