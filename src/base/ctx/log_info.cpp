#include "base/ctx/log_info.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/ctx/req_ctx.h"
#include "base/mlog/logger.h"
#include "base/model/json/json.h"

namespace base::ctx {
namespace {

// The JSON text of a logged value; a value that cannot be encoded gives "".
std::string jsonOf(const model::Any& v) {
    try {
        return model::ToJson(v);
    } catch (...) {
        return {};
    }
}

void appendParam(std::string& msg, const ReqCtx& rc) {
    if (!rc.ReqParam.IsBlank()) {
        msg += "\n--> ";
        msg += jsonOf(rc.ReqParam);
    }
}

std::string getLogMsg(const ReqCtx& rc) {
    std::string msg = fmt::format("{} ->{}ms", rc.LogInfo->Description, rc.Timed());
    appendParam(msg, rc);
    if (rc.LogInfo->LogResp && !rc.ResData.IsBlank()) {
        msg += "\n<-- ";
        msg += jsonOf(rc.ResData);
    }
    return msg;
}

std::string getErrMsg(const ReqCtx& rc, const biz::Raised& err) {
    std::string msg = rc.LogInfo->Description;
    appendParam(msg, rc);
    switch (err.kind) {
        case biz::Raised::Kind::Biz:
            msg += fmt::format("\n<-e errCode: {}, errMsg: {}", err.code, err.message);
            break;
        case biz::Raised::Kind::Error:
        case biz::Raised::Kind::Text: {
            // The trace's own last line break would leave an empty line in the log.
            const std::string text = err.stack.Text();
            std::string_view stack = text;
            if (!stack.empty() && stack.back() == '\n') {
                stack.remove_suffix(1);
            }
            msg += fmt::format("\n<-e errMsg: {}\n{}", err.message, stack);
            break;
        }
        case biz::Raised::Kind::Other:
            break;
    }
    return msg;
}

}  // namespace

LogInfo NewLogInfo(std::string description) {
    LogInfo li;
    li.Description = std::move(description);
    return li;
}

void LogInfo::AfterHandle(ReqCtx& rc) {
    if (!rc.LogInfo) {
        return;
    }
    std::vector<mlog::Field> fields;
    if (rc.LoginAccount) {
        fields.push_back({"uid", std::to_string(rc.LoginAccount->Id)});
        fields.push_back({"uname", rc.LoginAccount->Username});
    }
    const webx::HttpRequest* req = rc.Request();
    if (req != nullptr) {
        fields.push_back({req->method, req->path});
    }

    if (rc.Err()) {
        mlog::StandardLogger().Log(mlog::Level::Error, getErrMsg(rc, *rc.Err()), fields);
    } else {
        mlog::StandardLogger().Log(mlog::Level::Info, getLogMsg(rc), fields);
    }
}

}  // namespace base::ctx
