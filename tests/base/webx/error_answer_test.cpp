#include "base/webx/error_answer.h"

#include <gtest/gtest.h>

#include <string>

#include "base/biz/assert.h"
#include "base/biz/failure.h"
#include "base/biz/raised.h"
#include "base/webx/http.h"
#include "base/webx/res.h"

namespace base::webx {
namespace {

using biz::ErrorCode;
using websocket_close = boost::beast::websocket::close_code;

// What clients are told today for each kind: the answers and close frames the server has
// always given, which the table keeps.
TEST(ErrorAnswer, EachKindAnswersAsTheServerAlwaysHas) {
    struct Case {
        ErrorCode kind;
        std::string_view refusal;
    };
    const Case cases[] = {
        {ErrorCode::Other, ""},
        {ErrorCode::NotFound, ""},
        {ErrorCode::Unavailable, ""},
        {ErrorCode::Timeout, ""},
        {ErrorCode::Exhausted, "machine busy"},
        {ErrorCode::Denied, ""},
        {ErrorCode::Invalid, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const ErrorAnswer& a = AnswerFor(c.kind);
        EXPECT_EQ(a.EnvelopeCode, 500);
        EXPECT_EQ(a.Text, "server error");
        EXPECT_EQ(a.CloseCode, websocket_close::internal_error);
        EXPECT_EQ(a.RefusalReason, c.refusal);
    }
}

// A failure raised for an Error keeps the error's kind to the answer, and the answer is the
// server-error envelope whatever the kind; the error's text stays out of it.
TEST(ErrorAnswer, AnErrorRaisedInAHandlerEndsInTheServerErrorEnvelope) {
    for (ErrorCode kind : {ErrorCode::Other, ErrorCode::Timeout, ErrorCode::Exhausted}) {
        SCOPED_TRACE(static_cast<int>(kind));
        biz::Raised raised;
        try {
            biz::ErrIsNil(biz::Expected<>(biz::Error("secret detail", kind)));
        } catch (...) {
            raised = biz::Raised::FromCurrentException();
        }
        EXPECT_EQ(raised.kind, biz::Raised::Kind::Error);
        EXPECT_EQ(raised.failure, kind);
        EXPECT_EQ(raised.message, "secret detail");

        HttpRequest req;
        HttpResponse resp;
        RouterCtx ctx{req, resp};
        ErrorRes(ctx, raised);
        EXPECT_EQ(resp.status, 200);
        EXPECT_EQ(resp.body, R"({"code":500,"msg":"server error","data":null})");
    }
}

}  // namespace
}  // namespace base::webx
