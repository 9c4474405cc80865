/*
 * Answers the admin audit queries over terminal sessions and the operation log, and serves one
 * session's recording. Both lists turn the query parameters that are present into SQL conditions
 * with bound values, clamp the page and leave the result in ResData. The recording route writes
 * its response itself, so it first runs the token and admin checks through permitted, then looks
 * up the file name, reads the file from this disk and, when it cannot be opened here, fetches it
 * from the instance that recorded it. Its failures are turned into the usual envelope.
 */
#include "devops/controllers/audit.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "base/biz/assert.h"
#include "base/biz/raised.h"
#include "base/ctx/pipeline.h"
#include "base/mlog/logger.h"
#include "base/model/persist/persist.h"
#include "base/webx/bind.h"
#include "base/webx/res.h"
#include "devops/controllers/admin_access.h"
#include "devops/controllers/asset_checks.h"
#include "devops/controllers/instance_recording.h"
#include "devops/controllers/terminal_audit.h"
#include "devops/controllers/vo/operation_log_vo.h"
#include "devops/controllers/vo/terminal_session_vo.h"
#include "devops/models/terminal_session.h"

namespace devops::controllers {
namespace {

using base::model::SqlValue;

// Conditions appends to this text, so it must end before any WHERE or ORDER BY. The recording's
// file name is not among the columns; SessionRecording looks it up by session id.
constexpr std::string_view kSessionList =
    "SELECT id, username, machine_id, machine_name, client_address, start_time, end_time, "
    "bytes_in, bytes_out FROM t_terminal_session";
constexpr std::string_view kOperationLogList =
    "SELECT id, time, level, uid, uname, method, path, client_address, description, "
    "duration_ms, param, message FROM t_operation_log";

// A list statement with its conditions (joined by AND) and their values.
class Conditions {
  public:
    explicit Conditions(std::string_view select) : sql_(select) {}
    // Condition text comes from the code and request data goes only into values, one for each ?
    // and in the same order. Adding username and then machineId gives "… WHERE username = ? AND
    // machine_id = ?" with two arguments.
    void Add(std::string_view condition, std::initializer_list<SqlValue> values) {
        sql_ += first_ ? " WHERE " : " AND ";
        sql_ += condition;
        first_ = false;
        args_.insert(args_.end(), values);
    }
    // Newest first.
    std::string Sql() const { return sql_ + " ORDER BY id DESC"; }
    const std::vector<SqlValue>& Args() const { return args_; }

  private:
    std::string sql_;
    std::vector<SqlValue> args_;
    bool first_ = true;
};

// A LIKE pattern that matches text anywhere, its wildcards taken literally.
std::string containing(std::string_view text) {
    // The search text "50%_a" becomes "%50\%\_a%", so a percent sign or underscore typed by the
    // user matches only itself. This counts on the backslash being the escape character of LIKE.
    std::string pattern = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern + "%";
}

// Pages of the audit lists hold at most this many rows.
constexpr std::int64_t kMaxPageSize = 1000;

base::model::PageParam pageParam(base::webx::RouterCtx& g) {
    base::model::PageParam p = base::webx::GetPageParam(g);
    // Out-of-range paging is corrected, not refused: pageNum=0 reads page 1, pageSize=5000 reads
    // 1000 rows, and a zero or negative size reads one row.
    p.PageNum = std::max<std::int64_t>(p.PageNum, 1);
    p.PageSize = std::clamp<std::int64_t>(p.PageSize, 1, kMaxPageSize);
    return p;
}

// A query parameter that is present and not empty.
std::optional<std::string> text(const base::ctx::ReqCtx& rc, std::string_view name) {
    auto v = rc.Router->Req.Query(name);
    if (!v || v->empty()) {
        return std::nullopt;
    }
    return v;
}

// An absent or empty parameter gives no value, and the list then leaves that bound out. A text
// that does not parse is refused with the parameter's name, so a mistyped bound cannot silently
// widen the result.
std::optional<base::model::DateTime> time(const base::ctx::ReqCtx& rc, std::string_view name) {
    auto v = text(rc, name);
    if (!v) {
        return std::nullopt;
    }
    auto t = base::model::ParseRfc3339(*v);
    base::biz::IsTrue(t.has_value(), std::string(name) + "不是RFC 3339时间");
    return t;
}

std::optional<std::uint64_t> id(const base::ctx::ReqCtx& rc, std::string_view name) {
    // Presence is tested first because the fallback of QueryInt below is 0, which is refused:
    // without this test, leaving the parameter out would be an error instead of "no filter".
    if (!text(rc, name)) {
        return std::nullopt;
    }
    std::int64_t v = base::webx::QueryInt(*rc.Router, name, 0);
    base::biz::IsTrue(v > 0, std::string(name) + "错误");
    return static_cast<std::uint64_t>(v);
}

// Runs the before handlers (the token check) and the admin check for a route that answers
// outside the envelope; writes the refusal's envelope and gives false when the request may
// not go on.
bool permitted(base::webx::RouterCtx& g, const Services& s) {
    // The route does not run under ReqCtx::Handle, so the context is built here. NeedToken is set
    // before the before handlers run, and RequireAdmin comes after them because it needs the
    // caller they set.
    base::ctx::ReqCtx rc(&g, s.Pipeline);
    rc.Req = &g.Req;
    rc.NeedToken = true;
    try {
        s.Pipeline.ApplyBefore(rc);
        RequireAdmin(rc, s);
        return true;
    } catch (...) {
        // The refusal is already written when false is returned, so the route has only to return.
        base::webx::ErrorRes(g, base::biz::Raised::FromCurrentException());
        return false;
    }
}

// The file's bytes up to its last line feed (a running session's writer may be mid-line).
std::optional<std::string> readRecording(const std::string& path) {
    // O_NOFOLLOW makes the open fail when the file name itself is a symbolic link, and O_CLOEXEC
    // keeps the descriptor out of programs the server starts.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // "a\nbc" is cut to "a\n". A file without a line feed gives an empty text, which still counts
    // as found; only a failed open gives no value and sends the caller to the other instance.
    auto end = out.rfind('\n');
    out.resize(end == std::string::npos ? 0 : end + 1);
    return out;
}

}  // namespace

void Sessions(base::ctx::ReqCtx& rc, const Services& s) {
    Conditions list(kSessionList);
    if (auto v = text(rc, "username")) {
        list.Add("username = ?", {*v});
    }
    if (auto v = id(rc, "machineId")) {
        list.Add("machine_id = ?", {*v});
    }
    if (auto v = time(rc, "from")) {
        list.Add("start_time >= ?", {*v});
    }
    if (auto v = time(rc, "to")) {
        list.Add("start_time <= ?", {*v});
    }
    std::vector<vo::TerminalSessionVO> rows;
    rc.ResData =
        base::model::GetPageBySql(s.AppDb, list.Sql(), pageParam(*rc.Router), rows, list.Args());
}

void SessionRecording(base::webx::RouterCtx& g, const Services& s) {
    if (!permitted(g, s)) {
        return;
    }
    try {
        std::string_view param = g.Param("sessionId");
        std::uint64_t sessionId = 0;
        // The whole parameter must be a number: "12x" stops before the end, an empty text or one
        // too large for 64 bits sets ec, and 0 is refused by the last test.
        auto [end, ec] = std::from_chars(param.data(), param.data() + param.size(), sessionId);
        base::biz::IsTrue(ec == std::errc{} && end == param.data() + param.size() && sessionId > 0,
                          "sessionId错误");
        auto found = models::FindTerminalSessionRecording(s.AppDb, sessionId);
        // A missing row is answered as a business error first; the next check raises other
        // database failures. Only after both may found be dereferenced.
        base::biz::IsTrue(!found.has_error() || !found.error().IsNotFound(), "会话不存在");
        base::biz::ErrIsNil(found);
        const std::string& file = found->File;
        // Names are made by the server; anything else is not served.
        base::biz::IsTrue(IsRecordingName(file), "会话没有录像");
        // The name check above has to precede the joining of directory and name, since it keeps
        // out slashes and leading dots that could lead out of the directory.
        const std::string directory = s.Audit != nullptr ? s.Audit->Directory() : std::string();
        std::optional<std::string> bytes;
        if (!directory.empty()) {
            bytes = readRecording(directory + "/" + file);
        }
        if (!bytes) {
            // Not on this disk: the instance that recorded it may have it on its own.
            const std::string& instance = found->Instance;
            // When the row names this very instance, or none, there is nobody else to ask and the
            // recording counts as missing.
            base::biz::IsTrue(!instance.empty() && instance != s.Settings.InstanceNameOrDefault(),
                              "会话没有录像");
            PeerRecording peer = FetchInstanceRecording(s, instance, file);
            base::biz::IsTrue(peer.Answer != PeerAnswer::NotThere, "会话没有录像");
            if (peer.Answer != PeerAnswer::Served) {
                // The detailed cause goes to the server log only; the answer below names just the
                // instance.
                base::mlog::Log().Log(base::mlog::Level::Warning,
                                      "录像所在实例无法访问: " + instance + ": " + peer.Cause);
            }
            base::biz::IsTrue(peer.Answer == PeerAnswer::Served,
                              "录像所在实例无法访问: " + instance);
            g.Resp.file = std::move(peer.File);
        } else {
            g.Resp.body = std::move(*bytes);
        }
        // Status and headers are set after the last check, so a refusal raised earlier does not
        // carry the download headers.
        g.Resp.SetStatus(200);
        g.Resp.SetHeader("Content-Type", "application/x-asciicast");
        g.Resp.SetHeader("Content-Disposition",
                         "attachment; filename=\"session-" + std::to_string(sessionId) + ".cast\"");
    } catch (...) {
        base::webx::ErrorRes(g, base::biz::Raised::FromCurrentException());
    }
}

void OperationLog(base::ctx::ReqCtx& rc, const Services& s) {
    Conditions list(kOperationLogList);
    if (auto v = text(rc, "username")) {
        list.Add("uname = ?", {*v});
    }
    if (auto v = text(rc, "path")) {
        list.Add("path = ?", {*v});
    }
    if (auto v = text(rc, "level")) {
        list.Add("level = ?", {*v});
    }
    if (auto v = text(rc, "text")) {
        std::string pattern = containing(*v);
        // The parentheses keep the three alternatives one term; without them the AND of the other
        // filters would bind to a single LIKE. The pattern is passed three times, once for each
        // placeholder.
        list.Add("(description LIKE ? OR param LIKE ? OR message LIKE ?)",
                 {pattern, pattern, pattern});
    }
    if (auto v = time(rc, "from")) {
        list.Add("time >= ?", {*v});
    }
    if (auto v = time(rc, "to")) {
        list.Add("time <= ?", {*v});
    }
    std::vector<vo::OperationLogVO> rows;
    rc.ResData =
        base::model::GetPageBySql(s.AppDb, list.Sql(), pageParam(*rc.Router), rows, list.Args());
}

}  // namespace devops::controllers
