/*
 * Writes handler results as JSON envelopes. Success and failure alike set HTTP status 200, so a
 * client has to read the envelope's code to tell them apart.
 */
#include "base/webx/res.h"

#include "base/mlog/logger.h"
#include "base/model/result/result.h"
#include "base/webx/error_answer.h"

namespace base::webx {
namespace {

constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

void writeEnvelope(RouterCtx& ctx, const model::Result& result) {
    std::string body = model::ToJson(result);  // throws before anything is written
    ctx.Resp.SetStatus(200);
    // A Content-Type the handler has already set is kept.
    if (!ctx.Resp.Header("Content-Type")) {
        ctx.Resp.SetHeader("Content-Type", kJsonContentType);
    }
    ctx.Resp.body = std::move(body);
}

}  // namespace

void SuccessRes(RouterCtx& ctx, const model::Any& data) {
    writeEnvelope(ctx, model::Success(data));
}

void ErrorRes(RouterCtx& ctx, const biz::Raised& err) {
    if (err.kind == biz::Raised::Kind::Biz) {
        writeEnvelope(ctx, model::Error(err.code, err.message));
        return;
    }
    // The detailed message goes to the log, while the client gets the fixed code and text for the
    // failure's kind.
    mlog::Log().Error(err.message);
    const ErrorAnswer& answer = AnswerFor(err.failure);
    writeEnvelope(ctx, model::Error(answer.EnvelopeCode, std::string(answer.Text)));
}

}  // namespace base::webx
