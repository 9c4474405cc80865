/*
 * Creates, lists, shows, cancels and follows jobs that run a command or script on many machines.
 * Creation checks the JSON body, gathers machines from ids and groups, checks the caller's rights
 * and hands the request to the job runner. The other routes on one job go through readableJob,
 * which lets non-admins see only their own. The event stream takes over the connection and follows
 * either the runner of this instance or, when that has no subscription to give, the job's stored
 * rows until the job ends.
 */
#include "devops/controllers/jobs.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/biz/assert.h"
#include "base/biz/biz_error.h"
#include "base/biz/failure.h"
#include "base/starter/connection.h"
#include "base/utils/id_param.h"
#include "base/webx/bind.h"
#include "devops/access/asset_access.h"
#include "devops/controllers/admin_access.h"
#include "devops/controllers/asset_checks.h"
#include "devops/jobs/job_runner.h"
#include "devops/jobs/job_store.h"

namespace devops::controllers {
namespace {

constexpr std::string_view kDenied = "无权限";

const base::model::LoginAccount& caller(const base::ctx::ReqCtx& rc) {
    if (!rc.Caller) {
        throw base::biz::Failure("the request carries no caller");
    }
    return *rc.Caller;
}

// The routes call this first, also those that need only stored rows, so a server without a job
// runner answers them alike.
jobs::JobRunner& runner(const Services& s) {
    if (s.Jobs == nullptr) {
        throw base::biz::NewBizErr("作业功能未开启");
    }
    return *s.Jobs;
}

// A list of ids in the body; raises naming the field for anything but positive integers.
std::vector<std::uint64_t> idList(const boost::json::object& body, std::string_view key) {
    // An absent or null list is empty, not an error; CreateJob decides later whether any machine
    // is left. An id of 0, a negative one, a fraction or a text is refused.
    std::vector<std::uint64_t> ids;
    const auto* v = body.if_contains(key);
    if (v == nullptr || v->is_null()) {
        return ids;
    }
    const std::string bad = fmt::format("{}格式错误", key);
    base::biz::IsTrue(v->is_array(), bad);
    for (const auto& item : v->as_array()) {
        base::biz::IsTrue(item.is_int64() || item.is_uint64(), bad);
        const auto id = item.to_number<std::int64_t>();
        base::biz::IsTrue(id > 0, bad);
        ids.push_back(static_cast<std::uint64_t>(id));
    }
    return ids;
}

std::string textField(const boost::json::object& body, std::string_view key) {
    const auto* v = body.if_contains(key);
    if (v == nullptr || v->is_null()) {
        return {};
    }
    base::biz::IsTrue(v->is_string(), fmt::format("{}格式错误", key));
    return std::string(v->as_string());
}

// An integer setting of the body: absent gives fallback; above most is refused naming the
// server setting that bounds it.
std::int64_t boundedField(const boost::json::object& body, std::string_view key,
                          std::int64_t fallback, std::int64_t most, std::string_view setting) {
    const auto* v = body.if_contains(key);
    if (v == nullptr || v->is_null()) {
        // The fallback is capped, while a value sent by the caller is not: with a limit of 10,
        // leaving concurrency out gives 10, but asking for 32 is refused with the name of the
        // setting.
        return std::min(fallback, most);
    }
    base::biz::IsTrue(v->is_int64() || v->is_uint64(), fmt::format("{}格式错误", key));
    const auto n = v->to_number<std::int64_t>();
    base::biz::IsTrue(n > 0, fmt::format("{}必须大于0", key));
    base::biz::IsTrue(n <= most, fmt::format("{}超过上限{}（{}）", key, most, setting));
    return n;
}

// An interpreter is a program name or path, nothing a shell would read further.
bool isInterpreter(std::string_view text) {
    // "bash" and "/usr/bin/python3" pass; "bash -x" fails on its space and "sh;ls" on its
    // semicolon. Arguments are therefore not possible here.
    if (text.empty() || text.size() > 64) {
        return false;
    }
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '/' || c == '_' || c == '-' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The machines of the groups, added after those named directly; an unknown group is refused.
void addGroupMachines(const Services& s, const std::vector<std::uint64_t>& groups,
                      std::vector<std::uint64_t>& machines) {
    std::vector<std::uint64_t> known;
    // The store fills known with the groups it found and adds their machines to the list.
    // Comparing known with the request is what tells a group that does not exist from one that is
    // merely empty.
    base::biz::ErrIsNil(jobs::store::GroupMachines(s.AppDb, groups, known, machines));
    for (auto id : groups) {
        base::biz::IsTrue(std::find(known.begin(), known.end(), id) != known.end(),
                          fmt::format("资产组{}不存在", id));
    }
}

// The machines with their names, in the order given; an unknown id is refused naming it.
std::vector<jobs::JobMachine> namedMachines(const Services& s,
                                            const std::vector<std::uint64_t>& ids) {
    // The names are read for the whole list at once. The loop then follows ids and not the map, so
    // the machines keep the caller's order.
    auto names = jobs::store::MachineNames(s.AppDb, ids);
    base::biz::ErrIsNil(names);
    std::vector<jobs::JobMachine> machines;
    for (auto id : ids) {
        auto it = names->find(id);
        base::biz::IsTrue(it != names->end(), fmt::format("机器{}不存在", id));
        machines.emplace_back(id, it->second);
    }
    return machines;
}

std::uint64_t jobIdOf(const base::ctx::ReqCtx& rc) {
    const std::int64_t id = base::utils::ParseIdParam(rc.Router->Param("jobId"));
    base::biz::IsTrue(id > 0, "jobId错误");
    return static_cast<std::uint64_t>(id);
}

// The job when the caller may read it: its own, or any for an admin. Others learn nothing of
// whether the job exists.
jobs::JobRecord readableJob(const base::ctx::ReqCtx& rc, const Services& s) {
    const std::uint64_t id = jobIdOf(rc);
    auto job = jobs::store::FindJob(s.AppDb, id);
    // Only a failed read raises here. A job that does not exist comes back as an empty value and
    // is handled below.
    base::biz::ErrIsNil(job);
    const bool admin = CallerIsAdmin(rc, s);
    if (!admin) {
        // A missing job and somebody else's job get the same refusal. This has to stay ahead of
        // the "does not exist" answer, which only an admin can therefore receive.
        base::biz::IsTrue(job->has_value() && (*job)->AccountId == caller(rc).Id, kDenied);
    }
    base::biz::IsTrue(job->has_value(), "作业不存在");
    return **job;
}

// What the operation log keeps of a job's creation.
struct JobLogParam {
    // The script is represented by its size alone, while a command is kept in full.
    std::int64_t Machines = 0;
    std::string Command;
    std::int64_t ScriptBytes = 0;
};
OPS_RECORD(JobLogParam, (), (Machines, Command, ScriptBytes))

struct CreatedVO {
    std::uint64_t Id = 0;
};
OPS_RECORD(CreatedVO, (), (Id))

bool writeAll(boost::asio::ip::tcp::socket& socket, std::string_view bytes) {
    // The error code form is used so that a client that has left shows up as false and not as an
    // exception; by then no envelope can be sent.
    boost::system::error_code ec;
    boost::asio::write(socket, boost::asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
}

}  // namespace

// The checks run from the cheap to the costly: the body's form, the limits, the machines and
// groups, the caller's rights, and only then the names. Nothing is started until they have passed.
void CreateJob(base::ctx::ReqCtx& rc, const Services& s) {
    auto& jobs = runner(s);
    const auto& limits = jobs.Limits();
    boost::system::error_code ec;
    boost::json::value parsed = boost::json::parse(rc.Router->Req.body, ec);
    base::biz::IsTrue(!ec && parsed.is_object(), "参数错误");
    const auto& body = parsed.as_object();

    jobs::JobRequest request;
    request.Command = textField(body, "command");
    request.Script = textField(body, "script");
    request.Interpreter = textField(body, "interpreter");
    // White space alone counts as nothing given. The two checks that follow leave exactly one of
    // command and script: the first refuses neither, the second refuses both.
    const bool blankCommand = request.Command.find_first_not_of(" \t\r\n") == std::string::npos;
    const bool blankScript = request.Script.find_first_not_of(" \t\r\n") == std::string::npos;
    base::biz::IsTrue(!(blankCommand && blankScript), "命令不能为空");
    base::biz::IsTrue(blankCommand || blankScript, "command和script只能有一个");
    if (!blankScript) {
        // The other field may still hold white space, so it is emptied and the runner gets only
        // one of the two. The interpreter check comes after the default is filled in.
        request.Command.clear();
        if (request.Interpreter.empty()) {
            request.Interpreter = "bash";
        }
        base::biz::IsTrue(isInterpreter(request.Interpreter), "interpreter格式错误");
    } else {
        // An interpreter has a meaning only for a script, so one sent along with a command is
        // dropped without an error.
        request.Script.clear();
        request.Interpreter.clear();
    }
    // The cast comes after the bounds check, so the value is between 1 and MaxConcurrency when it
    // is narrowed to int.
    request.Concurrency = static_cast<int>(
        boundedField(body, "concurrency", 32, limits.MaxConcurrency, "server.job-max-concurrency"));
    request.Timeout = std::chrono::seconds(
        boundedField(body, "timeout", 60, limits.MaxTimeout.count(), "server.run-time-limit"));
    // The default is 1048576 bytes, or the server's limit if that is lower.
    request.OutputLimit = static_cast<std::size_t>(
        boundedField(body, "outputLimit", std::int64_t{1024} * 1024,
                     static_cast<std::int64_t>(limits.MaxOutput), "server.run-output-limit"));

    std::vector<std::uint64_t> ids = idList(body, "machines");
    addGroupMachines(s, idList(body, "groups"), ids);
    // A machine may be named directly and also belong to several groups, yet the command must run
    // on it once. Machines 3 and 5 with a group of 5 and 7 give 3, 5, 7: the first mention sets
    // the order.
    std::vector<std::uint64_t> unique;
    std::set<std::uint64_t> seen;
    for (auto id : ids) {
        if (seen.insert(id).second) {
            unique.push_back(id);
        }
    }
    // Every machine needs the caller's right to run commands there; which of them exist is not
    // told to a caller without it.
    if (!s.Access.ReachesAll(caller(rc).Id)) {
        for (auto id : unique) {
            base::biz::IsTrue(
                s.Access.Allows(caller(rc).Id, access::AssetKind::Machine, id, access::Action::Run),
                kNoPermission);
        }
    }
    // Checked after the groups are resolved, because groups without machines also leave nothing to
    // run on. The limit below likewise counts distinct machines.
    base::biz::IsTrue(!unique.empty(), "机器不能为空");
    base::biz::IsTrue(
        unique.size() <= limits.MaxMachines,
        fmt::format("机器数量超过上限{}（server.job-max-machines）", limits.MaxMachines));
    // This comes after the rights check on purpose: it names an id that does not exist, which a
    // caller without rights must not learn.
    auto machines = namedMachines(s, unique);
    // Filled in before Start, which takes request and machines by move; afterwards their contents
    // can no longer be relied on.
    rc.ReqParam = JobLogParam{static_cast<std::int64_t>(machines.size()), request.Command,
                              static_cast<std::int64_t>(request.Script.size())};

    auto id = jobs.Start(caller(rc).Id, std::move(request), std::move(machines));
    base::biz::ErrIsNil(id);
    rc.ResData = CreatedVO{*id};
}

void Jobs(base::ctx::ReqCtx& rc, const Services& s) {
    runner(s);
    const auto page = base::webx::GetPageParam(*rc.Router);
    // No owner means no restriction, which only an admin gets. For others the filter is part of
    // the query, so the paging already fits what they may see.
    std::optional<std::uint64_t> owner;
    if (!CallerIsAdmin(rc, s)) {
        owner = caller(rc).Id;
    }
    auto list = jobs::store::JobPage(s.AppDb, owner, page);
    base::biz::ErrIsNil(list);
    rc.ResData = std::move(*list);
}

void GetJob(base::ctx::ReqCtx& rc, const Services& s) {
    runner(s);
    jobs::JobWithResults job;
    // Assigns just the JobRecord part of the answer; the results are added further down, once the
    // state filter has been checked.
    static_cast<jobs::JobRecord&>(job) = readableJob(rc, s);
    const std::string state = rc.Router->Req.Query("state").value_or("");
    // An empty state means no filter. An unknown name is refused, since it would otherwise look
    // like a job without matching results.
    base::biz::IsTrue(state.empty() || jobs::StateFromName(state).has_value(), "state错误");
    auto results =
        jobs::store::ResultPage(s.AppDb, job.Id, state, base::webx::GetPageParam(*rc.Router));
    base::biz::ErrIsNil(results);
    job.Results = std::move(*results);
    rc.ResData = std::move(job);
}

void CancelJob(base::ctx::ReqCtx& rc, const Services& s) {
    // Null is refused by runner; readableJob then applies the same rule as for reading, so whoever
    // may see a job may also cancel it.
    auto& jobs = runner(s);
    const auto job = readableJob(rc, s);
    rc.ReqParam = job.Id;
    // A job that another instance runs is cancelled there, through its row; one that ended has
    // nothing left to cancel.
    if (!jobs.Cancel(job.Id)) {
        base::biz::ErrIsNil(jobs::store::RequestCancel(s.AppDb, job.Id));
    }
    rc.ResData = nullptr;
}

namespace {

// A stored result as an event: the whole result once final, else the machine and its state.
std::string resultEvent(const jobs::JobResultRecord& r) {
    std::string text;
    base::model::JsonWriter w(text);
    // A state name that is not known counts as not final, so it produces the short form, for
    // example {"machineId":7,"state":"running"}.
    auto state = jobs::StateFromName(r.State);
    if (state && jobs::IsFinal(*state)) {
        base::model::WriteJson(w, r);
        return text;
    }
    w.BeginObject();
    w.Key("machineId");
    w.Uint(r.MachineId);
    w.Key("state");
    w.String(r.State);
    w.EndObject();
    return text;
}

std::vector<jobs::JobResultRecord> storedResults(const Services& s, std::uint64_t jobId) {
    // Unlike GetJob, this passes no state filter and a page size of -1 in place of the caller's
    // paging, as the stream has to compare the whole set of machines.
    auto results = jobs::store::ResultPage(s.AppDb, jobId, "", base::model::PageParam{1, -1});
    base::biz::ErrIsNil(results);
    // The page holds its list without a static type; if it holds another type, As gives null and
    // the result is empty.
    if (const auto* list = results->List.As<std::vector<jobs::JobResultRecord>>()) {
        return *list;
    }
    return {};
}

// The events of a job as its rows change, for a job that another instance runs (or that ended):
// no output, only the state changes, read every half second until the job ends.
class StoredJobEvents {
  public:
    // Keeps a reference to the services, so it must not outlive them; JobEventStream holds it as a
    // local for the length of the stream.
    StoredJobEvents(const Services& s, std::uint64_t jobId) : s_(s), jobId_(jobId) {}

    // The events since the last call; done once the job is no longer running.
    std::vector<std::string> Next(bool& done) {
        // The job is read before its results. If it ends between the two reads, done is still
        // false and the next call picks up what changed; in the opposite order the last changes
        // could be missed.
        auto job = jobs::store::FindJob(s_.AppDb, jobId_);
        // A failed read or a vanished job ends the stream too, so it does not poll for ever.
        done = job.has_error() || !job->has_value() || (*job)->State != "running";
        std::vector<std::string> events;
        for (const auto& r : storedResults(s_, jobId_)) {
            // A machine not seen before starts with an empty state, so the first call reports its
            // current one. Later calls compare with the last state sent: two changes between calls
            // give a single event with the newer state.
            auto& last = sent_[r.MachineId];
            if (last != r.State) {
                last = r.State;
                events.push_back(resultEvent(r));
            }
        }
        return events;
    }

  private:
    const Services& s_;
    const std::uint64_t jobId_;
    std::map<std::uint64_t, std::string> sent_;
};

}  // namespace

void JobEventStream(base::ctx::ReqCtx& rc, const Services& s) {
    auto& jobs = runner(s);
    const auto job = readableJob(rc, s);
    base::webx::RouterCtx& g = *rc.Router;
    // Checked while an exception can still be answered in the usual way.
    if (g.Conn == nullptr) {
        throw base::biz::Failure("the events route needs its connection");
    }
    std::vector<std::string> current;
    std::size_t next = 0;
    // A subscription brings the events so far in current and, in next, the position to go on from.
    // Without one, the job is not running here and its rows are followed instead.
    auto events = jobs.Subscribe(job.Id, current, next);
    std::optional<StoredJobEvents> stored;
    bool done = false;
    if (!events) {
        stored.emplace(s, job.Id);
        // For a job that has ended, this first call yields the results and sets done, so the loop
        // is skipped and the stream closes after one snapshot.
        current = stored->Next(done);
    }
    // From here on the response is written straight to the socket. The access check and the first
    // read come before it, so their failures still reach the client as an envelope.
    g.Hijacked = true;
    auto& socket = g.Conn->Socket;
    // No length is announced, because it is not known; the client recognises the end by the
    // closing of the connection.
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
        "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
    // In an event stream the blank line ends an event, so data must be a single line. The JSON
    // text of the stored results meets this, as JSON escapes line feeds inside strings.
    auto frame = [](std::string& out, std::string_view data) {
        out += "data: ";
        out += data;
        out += "\n\n";
    };
    for (const auto& e : current) {
        frame(head, e);
    }
    if (!writeAll(socket, head)) {
        return;
    }
    auto quietSince = std::chrono::steady_clock::now();
    while (!done) {
        std::vector<std::string> batch;
        if (events) {
            // Waits for at most 15 seconds, so that a quiet job still returns here in time for the
            // keep-alive below.
            batch = events->TakeFrom(next, std::chrono::seconds(15), done);
        } else {
            // Nothing wakes this instance when another one changes the rows, so they are polled.
            // The pause blocks the thread that serves this stream.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            batch = stored->Next(done);
        }
        std::string out;
        for (const auto& e : batch) {
            frame(out, e);
        }
        const auto now = std::chrono::steady_clock::now();
        // A line that starts with a colon is a comment to event stream clients and raises no
        // event. While rows are polled, about thirty empty rounds pass before one is sent.
        if (out.empty() && !done && now - quietSince >= std::chrono::seconds(15)) {
            out = ": keep-alive\n\n";  // also finds a client that went away
        }
        if (!out.empty()) {
            // Any output restarts the quiet period, so keep-alives go out only between events that
            // are far apart.
            quietSince = now;
            if (!writeAll(socket, out)) {
                return;  // the client left; the job goes on
            }
        }
    }
    std::string end = "event: end\ndata: ";
    // The state is read anew, because job still holds the one from before the stream began; that
    // older one is used only if this read fails or finds nothing.
    auto final = jobs::store::FindJob(s.AppDb, job.Id);
    end += fmt::format("{{\"state\":\"{}\"}}\n\n",
                       !final.has_error() && final->has_value() ? (*final)->State : job.State);
    // The result is ignored, since the connection is closed next in either case.
    writeAll(socket, end);
    boost::system::error_code ec;
    // The error code takes up the failure that occurs when the client has already closed its side.
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
}

}  // namespace devops::controllers
