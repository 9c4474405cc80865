#include "devops/controllers/terminal_audit.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <ctime>
#include <filesystem>

#include "base/mlog/logger.h"
#include "devops/models/machine.h"
#include "devops/models/terminal_session.h"

namespace devops::controllers {
namespace {

// A name no other session of any instance takes: the start in UTC, the machine and 8 random
// bytes, e.g. 20261221T034406Z-m3-5f0c2a9e81d4b733.cast.
std::string recordingName(const base::model::DateTime& start, std::uint64_t machineId) {
    unsigned char random[8];
    // Without random bytes the name is left empty, as the array would hold values that were never
    // set.
    if (RAND_bytes(random, sizeof random) != 1) {
        return {};
    }
    // Flooring first drops the fraction of a second in a defined direction, since to_time_t may
    // round or truncate.
    std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(start.instant));
    std::tm utc{};
    // gmtime_r fills the local struct; gmtime would share a static one between sessions starting
    // on different threads.
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    std::string name = fmt::format("{}-m{}-", stamp, machineId);
    for (unsigned char c : random) {
        name += fmt::format("{:02x}", c);
    }
    return name + ".cast";
}

}  // namespace

std::shared_ptr<TerminalAudit> TerminalAudit::New(base::model::MysqlPool& appDb,
                                                  const base::config::Server& server) {
    machine::recording::RecordingSettings settings;
    if (!server.Recordings.empty()) {
        std::error_code ec;
        auto absolute = std::filesystem::absolute(server.Recordings, ec);
        settings.directory = ec ? server.Recordings : absolute.lexically_normal().string();
    }
    settings.limitBytes = server.RecordingLimit;
    settings.recordInput = server.RecordInput;
    bool table = true;
    if (auto err = models::CheckTerminalSessionTable(appDb); err.has_error()) {
        table = false;
        settings.directory.clear();
        base::mlog::Log().Log(
            base::mlog::Level::Warning,
            "t_terminal_session表无法读取，终端会话不做记录: " + err.error().Message());
    }
    auto audit = std::make_shared<TerminalAudit>(appDb, std::move(settings), table,
                                                 server.InstanceNameOrDefault());
    audit->CloseLeftSessions();
    return audit;
}

TerminalAudit::TerminalAudit(base::model::MysqlPool& appDb,
                             machine::recording::RecordingSettings settings, bool tableAvailable,
                             std::string instance)
    : appDb_(appDb),
      recordings_(std::move(settings)),
      tableAvailable_(tableAvailable),
      instance_(std::move(instance)) {}

std::optional<AuditedSession> TerminalAudit::Begin(const base::model::LoginAccount& account,
                                                   const models::Machine& machine,
                                                   const std::string& clientAddress, int cols,
                                                   int rows) {
    if (!tableAvailable_) {
        return std::nullopt;
    }
    models::TerminalSessionStart start;
    start.AccountId = account.Id;
    start.Username = account.Username;
    start.MachineId = machine.Id;
    start.MachineName = machine.Name;
    start.ClientAddress = clientAddress;
    start.StartTime = base::model::DateTime::Now();
    start.Instance = instance_;

    AuditedSession audited;
    if (!Directory().empty()) {
        std::string name = recordingName(start.StartTime, machine.Id);
        auto recording = recordings_.Open(name, cols, rows,
                                          fmt::format("{}@{}", account.Username, machine.Name));
        if (recording.has_error()) {
            base::mlog::Log().Error("terminal recording not started: " +
                                    recording.error().Message());
            return std::nullopt;
        }
        audited.Recording = *recording;
        start.File = name;
    } else {
        audited.Recording = *recordings_.Open("", cols, rows, "");  // records nothing
    }
    auto id = models::InsertTerminalSession(appDb_, start);
    if (id.has_error()) {
        base::mlog::Log().Error("t_terminal_session insert failed: " + id.error().Message());
        audited.Recording->Close();
        return std::nullopt;
    }
    audited.Id = *id;
    return audited;
}

void TerminalAudit::End(const AuditedSession& session, std::uint64_t bytesIn,
                        std::uint64_t bytesOut) {
    session.Recording->Close();
    const auto end = base::model::DateTime::Now();
    if (auto err = models::CompleteTerminalSession(appDb_, session.Id, end, bytesIn, bytesOut);
        err.has_error()) {
        base::mlog::Log().Error("t_terminal_session update failed: " + err.error().Message());
        std::lock_guard lock(failedMu_);
        failed_.push_back({session.Id, end, bytesIn, bytesOut});
    }
}

void TerminalAudit::RetryFailed() {
    std::vector<Completion> pending;
    {
        std::lock_guard lock(failedMu_);
        pending.swap(failed_);
    }
    std::vector<Completion> still;
    for (const auto& c : pending) {
        if (models::CompleteTerminalSession(appDb_, c.Id, c.End, c.BytesIn, c.BytesOut)
                .has_error()) {
            still.push_back(c);
        }
    }
    std::lock_guard lock(failedMu_);
    failed_.insert(failed_.end(), still.begin(), still.end());
}

void TerminalAudit::CloseLeftSessions() {
    if (!tableAvailable_ || instance_.empty()) {
        return;
    }
    auto open = models::OpenTerminalSessionsOf(appDb_, instance_);
    if (open.has_error()) {
        base::mlog::Log().Error("t_terminal_session read failed: " + open.error().Message());
        return;
    }
    const std::int32_t offset = base::model::DateTime::Now().offsetSeconds;
    std::size_t closed = 0;
    for (const auto& row : *open) {
        std::optional<base::model::DateTime> lastSign;
        std::error_code ec;
        if (!row.File.empty() && !Directory().empty()) {
            const auto written =
                std::filesystem::last_write_time(std::filesystem::path(Directory()) / row.File, ec);
            if (!ec) {
                lastSign = base::model::DateTime{std::chrono::floor<std::chrono::microseconds>(
                                                     std::chrono::file_clock::to_sys(written)),
                                                 offset};
            }
        }
        if (!models::CloseLeftTerminalSession(appDb_, row.Id, lastSign).has_error()) {
            ++closed;
        }
    }
    if (closed > 0) {
        base::mlog::Log().Log(base::mlog::Level::Warning,
                              fmt::format("上次运行未结束的{}个终端会话已结束", closed));
    }
}

}  // namespace devops::controllers
