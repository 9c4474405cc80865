/*
 * Records a finished request whose route has log settings: first as a text line for the standard
 * logger, then, if a table sink is set, as a structured entry. AfterHandle drives both from the
 * request's context. It renders the parameter once and shares that text, and in both forms the
 * presence of rc.Err() decides between the failure and the success layout.
 */
#include "base/ctx/log_info.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "base/ctx/req_ctx.h"
#include "base/mlog/logger.h"
#include "base/model/json/json.h"

namespace base::ctx {
namespace {

// The JSON text of a logged value; a value that cannot be encoded gives "".
std::string jsonOf(const model::Any& v) {
    // A value that fails to encode must not cost the whole entry, so any exception ends here and
    // the rest is still logged.
    try {
        return model::ToJson(v);
    } catch (...) {
        return {};
    }
}

// The JSON text of the request parameter; none when it is blank.
std::optional<std::string> paramOf(const ReqCtx& rc) {
    if (rc.ReqParam.IsBlank()) {
        return std::nullopt;
    }
    return jsonOf(rc.ReqParam);
}

// A parameter that could not be encoded still prints its arrow with nothing after it; only a blank
// one leaves the arrow out.
void appendParam(std::string& msg, const std::optional<std::string>& param) {
    if (param) {
        msg += "\n--> ";
        msg += *param;
    }
}

std::string getLogMsg(const ReqCtx& rc, const std::optional<std::string>& param) {
    std::string msg = fmt::format("{} ->{}ms", rc.LogSettings->Description, rc.Timed());
    appendParam(msg, param);
    // The response is logged only where the route asked for it, and the failure form never shows
    // it.
    if (rc.LogSettings->LogResp && !rc.ResData.IsBlank()) {
        msg += "\n<-- ";
        msg += jsonOf(rc.ResData);
    }
    return msg;
}

std::string getErrMsg(const ReqCtx& rc, const biz::Raised& err,
                      const std::optional<std::string>& param) {
    std::string msg = rc.LogSettings->Description;
    appendParam(msg, param);
    switch (err.kind) {
        case biz::Raised::Kind::Biz:
            msg += fmt::format("\n<-e errCode: {}, errMsg: {}", err.code, err.message);
            break;
        case biz::Raised::Kind::Error: {
            // The trace's own last line break would leave an empty line in the log.
            const std::string text = err.stack.Text();
            std::string_view stack = text;
            if (!stack.empty() && stack.back() == '\n') {
                stack.remove_suffix(1);
            }
            msg += fmt::format("\n<-e errMsg: {}\n{}", err.message, stack);
            break;
        }
        // Nothing is added for this kind, so the line ends with the description and parameter, and
        // entryOf likewise leaves Message empty.
        case biz::Raised::Kind::Other:
            break;
    }
    return msg;
}

// The entry's row of t_operation_log: the pieces of the line just written.
OperationLogEntry entryOf(const ReqCtx& rc, const webx::HttpRequest* req,
                          std::optional<std::string> param) {
    OperationLogEntry e;
    // This is the moment the entry is built, after the request has been handled, not the moment it
    // began.
    e.Time = model::DateTime::Now();
    e.Level = rc.Err() ? "ERROR" : "INFO";
    if (rc.Caller) {
        e.Uid = rc.Caller->Id;
        e.Uname = rc.Caller->Username;
    }
    if (req != nullptr) {
        e.Method = req->method;
        e.Path = req->path;
        e.ClientAddress = req->ClientAddress();
    }
    e.Description = rc.LogSettings->Description;
    if (rc.Err()) {
        const biz::Raised& err = *rc.Err();
        if (err.kind != biz::Raised::Kind::Other) {
            e.Message = err.message;
        }
    } else {
        e.DurationMs = rc.Timed();
    }
    // A blank parameter and one that could not be encoded both become empty text here, although
    // the log line tells them apart.
    e.Param = std::move(param).value_or("");
    return e;
}

}  // namespace

LogInfo NewLogInfo(std::string description) {
    LogInfo li;
    li.Description = std::move(description);
    return li;
}

// Description and LogResp are taken from rc.LogSettings, the route's own settings, not from this
// object; of its own members only Table is used.
void LogInfo::AfterHandle(ReqCtx& rc) {
    // This has to come first: the message builders and entryOf dereference LogSettings without a
    // test.
    if (!rc.LogSettings) {
        return;
    }
    std::vector<mlog::Field> fields;
    if (rc.Caller) {
        fields.push_back({"uid", std::to_string(rc.Caller->Id)});
        fields.push_back({"uname", rc.Caller->Username});
    }
    const webx::HttpRequest* req = rc.Request();
    if (req != nullptr) {
        fields.push_back({req->method, req->path});
    }

    std::optional<std::string> param = paramOf(rc);
    if (rc.Err()) {
        mlog::StandardLogger().Log(mlog::Level::Error, getErrMsg(rc, *rc.Err(), param), fields);
    } else {
        mlog::StandardLogger().Log(mlog::Level::Info, getLogMsg(rc, param), fields);
    }
    if (Table) {
        // The parameter may be moved only now, since the log line above still reads it.
        Table->Add(entryOf(rc, req, std::move(param)));
    }
}

}  // namespace base::ctx
