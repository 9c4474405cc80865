#include "devops/machine/cli.h"

#include "base/global/global.h"
#include "devops/machine/client_cache.h"
#include "devops/machine/run_command.h"
#include "devops/machine/ssh_connection.h"
#include "devops/machine/ssh_session.h"
#include "devops/models/secret_box.h"

namespace devops::machine {
namespace {

std::mutex& getCliMutex() {
    static std::mutex mutex;
    return mutex;
}

SshEndpoint endpointOf(const models::Machine& m) {
    SshEndpoint ep;
    ep.Host = m.Ip;
    ep.Port = m.Port;
    ep.User = m.Username;
    if (const auto& server = base::global::Config().Server) {
        ep.KnownHosts = server->KnownHosts;
        ep.MaxSessions = server->SshMaxSessions;
    }
    return ep;
}

}  // namespace

Cli::Cli(models::Machine machine)
    : machine_(std::make_shared<const models::Machine>(std::move(machine))) {}

Cli::~Cli() = default;

base::biz::MaybeError Cli::connect() {
    std::lock_guard lk(mu_);
    if (client_) {
        return std::nullopt;
    }
    SshEndpoint endpoint = endpointOf(*machine_);
    auto [password, secretErr] = models::RevealStoredSecret(machine_->Password);
    if (secretErr) {
        return secretErr;
    }
    endpoint.Password = std::move(password);
    auto [conn, err] = SshConnection::Open(endpoint);
    if (err) {
        return err;
    }
    client_ = std::move(conn);
    return std::nullopt;
}

std::shared_ptr<SshConnection> Cli::connection() {
    std::lock_guard lk(mu_);
    return client_;
}

std::pair<std::shared_ptr<SshSession>, base::biz::MaybeError> Cli::GetSession(SessionAcquire mode) {
    if (auto err = connect()) {
        return {nullptr, err};
    }
    return connection()->OpenSession(mode);
}

std::pair<std::string, base::biz::MaybeError> Cli::Run(std::string_view shell) {
    auto [session, err] = GetSession();
    if (err) {
        Close();
        return {{}, err};
    }
    return RunCommand(*session, shell);
}

void Cli::Close() {
    if (auto conn = connection()) {
        conn->Close();
    }
    if (machine_->Id > 0) {
        clientCache().EraseIf(machine_->Id, this);
    }
}

std::pair<std::shared_ptr<Cli>, base::biz::MaybeError> newClient(std::uint64_t id) {
    auto machine = models::GetMachineById(id);
    if (!machine) {
        return {nullptr, base::biz::Error("机器不存在")};
    }
    auto cli = std::make_shared<Cli>(std::move(*machine));
    if (auto err = cli->connect()) {
        return {nullptr, err};
    }
    return {cli, std::nullopt};
}

std::pair<std::shared_ptr<Cli>, base::biz::MaybeError> GetCli(std::uint64_t machineId) {
    std::lock_guard lk(getCliMutex());
    if (auto cached = clientCache().Get(machineId)) {
        return {cached, std::nullopt};
    }
    auto [cli, err] = newClient(machineId);
    if (err) {
        return {nullptr, err};
    }
    clientCache().Put(machineId, cli);
    return {cli, std::nullopt};
}

void DropCli(std::uint64_t machineId) {
    // Under GetCli's lock, so that a connection being made from the old row is cached before
    // it is dropped, never after.
    std::lock_guard lk(getCliMutex());
    if (auto cached = clientCache().Get(machineId)) {
        cached->Close();
    }
}

}  // namespace devops::machine
