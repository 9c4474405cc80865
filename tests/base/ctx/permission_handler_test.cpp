/*
 * Checks how a request's token decides whether its action runs and which account the action sees.
 * Most tests build a request by hand, send it through the server's pipeline and look at three
 * things: the response body, whether the action ran and the caller it was given. The last two go
 * below that level, calling the token check directly for its exception and inspecting which
 * handlers a server's pipeline holds. Tokens are signed with the fixture's key, except where a
 * case needs a wrong one.
 */
#include "base/ctx/permission_handler.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>

#include "base/ctx/base64_url.h"
#include "base/ctx/log_info.h"
#include "base/ctx/token.h"
#include "pipeline_fixture.h"
#include "tests/support/test_token.h"

namespace base::ctx {
namespace {

using testing::TestRequest;

// Whole seconds since the epoch, the unit in which CreateToken takes the issuing time.
std::int64_t unixNow() {
    using namespace std::chrono;
    return floor<seconds>(system_clock::now()).time_since_epoch().count();
}

class PermissionCheck : public ::testing::Test {
  protected:
    struct Outcome {
        std::string body;
        bool ran = false;
        std::optional<model::LoginAccount> account;
    };

    // Runs one request through the shared test pipeline. The action copies the caller out, because
    // the request context ends with this function. It sets no response data, so a success answers
    // with null as its data.
    static Outcome call(TestRequest& t, bool needToken = true) {
        Outcome out;
        ReqCtx rc(&t.router, testing::TestPipeline());
        rc.WithNeedToken(needToken).Handle([&](ReqCtx& r) {
            out.ran = true;
            out.account = r.Caller;
        });
        out.body = t.resp.body;
        return out;
    }
};

constexpr std::string_view kTokenError = R"({"code":501,"msg":"token error","data":null})";
constexpr std::string_view kSuccess = R"({"code":200,"msg":"success","data":null})";

TEST_F(PermissionCheck, HeaderCases) {
    const std::string valid = tests::support::TestToken(3, "admin", testing::kTokenKey);
    // The cases fix that header names match in any case, that the token stands bare without a
    // "Bearer " prefix, and that an empty first value is not skipped in favour of a valid second
    // one.
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> headers;
        bool needToken;
        std::string_view body;
        bool ran;
    };
    const Case cases[] = {
        {"no header", {}, true, kTokenError, false},
        {"empty header", {{"Authorization", ""}}, true, kTokenError, false},
        {"valid token", {{"Authorization", valid}}, true, kSuccess, true},
        {"header name in lower case", {{"authorization", valid}}, true, kSuccess, true},
        {"Bearer prefix", {{"Authorization", "Bearer " + valid}}, true, kTokenError, false},
        {"first of two values counts",
         {{"Authorization", ""}, {"Authorization", valid}},
         true,
         kTokenError,
         false},
        {"expired a second ago",
         {{"Authorization", CreateToken(3, "admin", testing::kTokenKey, unixNow() - 604801)}},
         true,
         kTokenError,
         false},
        {"signed under another key",
         {{"Authorization", CreateToken(3, "admin", "old-key", unixNow())}},
         true,
         kTokenError,
         false},
        {"garbage where no token is needed", {{"Authorization", "x.y.z"}}, false, kSuccess, true},
    };
    // Each case gets a new request, as headers and response would otherwise carry over from the
    // one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestRequest t("GET", "/api/accounts");
        for (const auto& [name, value] : c.headers) {
            t.WithHeader(name, value);
        }
        Outcome out = call(t, c.needToken);
        EXPECT_EQ(out.body, c.body);
        // Checked apart from the body: a refusal must come before the action, not after its
        // effects.
        EXPECT_EQ(out.ran, c.ran);
        // Refusals also answer with HTTP status 200. The code in the body is what tells them from
        // a success.
        EXPECT_EQ(t.resp.status, 200);
    }
}

// The id has sixteen digits and the name is not ASCII, so both must pass through the token's JSON
// unchanged.
TEST_F(PermissionCheck, ValidTokenNamesTheCaller) {
    TestRequest t("GET", "/api/accounts");
    t.WithHeader("Authorization",
                 tests::support::TestToken(9007199254740992u, "运维", testing::kTokenKey));
    Outcome out = call(t);
    ASSERT_TRUE(out.account);
    EXPECT_EQ(out.account->Id, 9007199254740992u);
    EXPECT_EQ(out.account->Username, "运维");
}

// The token is valid, yet Caller stays empty. An action that needs no token must therefore not
// count on a caller, even when the client sent one.
TEST_F(PermissionCheck, NoCallerWhereNoTokenIsNeeded) {
    TestRequest t("POST", "/api/accounts/login");
    t.WithHeader("Authorization", tests::support::TestToken(3, "admin", testing::kTokenKey));
    Outcome out = call(t, false);
    EXPECT_TRUE(out.ran);
    EXPECT_FALSE(out.account);
}

TEST_F(PermissionCheck, ValidTokenWithoutNumericIdIsAServerError) {
    // Signed correctly, but "id" is a text: not a token failure.
    std::string signedPart = Base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})") + "." +
                             Base64UrlEncode(R"({"id":"3","username":"admin"})");
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Signs header and payload joined by a dot, as a JWT requires, and sets len to the size of the
    // digest. The digest is raw bytes that may include zeros, so it is encoded with that length
    // and not as a C string.
    HMAC(EVP_sha256(), testing::kTokenKey.data(), static_cast<int>(testing::kTokenKey.size()),
         reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size(), mac, &len);
    std::string token =
        signedPart + "." + Base64UrlEncode(std::string_view(reinterpret_cast<char*>(mac), len));

    TestRequest t("GET", "/api/accounts");
    t.WithHeader("Authorization", token);
    Outcome out = call(t);
    // Code 500 instead of 501: the signature holds, so the client is not told that its token is
    // bad. The action must not run either way.
    EXPECT_EQ(out.body, R"({"code":500,"msg":"server error","data":null})");
    EXPECT_FALSE(out.ran);
}

TEST_F(PermissionCheck, EveryRefusalIsTheOneSharedError) {
    TestRequest t("GET", "/api/accounts");
    // BeforeHandle is called directly here, without Handle, so the test sets Req itself. The
    // request has no Authorization header, which makes each call a refusal.
    ReqCtx rc(&t.router);
    rc.Req = &t.req;
    PermissionHandler check(testing::kTokenKey);
    auto refusal = [&]() -> std::exception_ptr {
        try {
            check.BeforeHandle(rc);
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    };
    auto first = refusal();
    auto second = refusal();
    // Without this, two calls that threw nothing would give two null pointers, which compare
    // equal.
    ASSERT_TRUE(first);
    // Equal exception pointers mean the same exception object, so a refusal rethrows a stored one
    // and does not build a new one.
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, check.Refusal());
}

TEST_F(PermissionCheck, TheServersPipelineChecksTokensThenLogs) {
    const Pipeline pipeline = Pipeline::ForServer(testing::kTokenKey);
    int checks = 0;
    for (const auto& h : pipeline.Before()) {
        // The cast gives null for handlers of other types, so this adds one per token check. A
        // second check would fail the test, while other handlers may join the pipeline.
        checks += dynamic_cast<PermissionHandler*>(h.get()) != nullptr;
    }
    int logs = 0;
    for (const auto& h : pipeline.After()) {
        auto* li = dynamic_cast<LogInfo*>(h.get());
        // Counts a log handler only in its default form, with no description and without logging
        // responses.
        logs += li != nullptr && li->Description.empty() && !li->LogResp;
    }
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(logs, 1);
}

}  // namespace
}  // namespace base::ctx
