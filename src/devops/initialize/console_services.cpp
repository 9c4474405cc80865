#include "devops/initialize/console_services.h"

#include <chrono>

#include "devops/controllers/terminal.h"
#include "devops/controllers/terminal_audit.h"
#include "devops/machine/probes/shell_content.h"

namespace devops::initialize {
namespace {

std::shared_ptr<const machine::CliSettings> cliSettings(const base::config::Server& server) {
    auto settings =
        std::make_shared<machine::CliSettings>(machine::CliSettings::FromServer(server));
    settings->Scripts = std::make_shared<machine::ShellScripts>();
    return settings;
}

}  // namespace

ConsoleServices::ConsoleServices(base::model::MysqlPool& appDb, const base::config::Server& server,
                                 const base::config::Dbs& dbs, Audit audit)
    : secrets_(models::ConfiguredSecretBox(server.SecretKey)),
      dbPools_(appDb, dbs, secrets_),
      clients_(appDb, cliSettings(server)),
      audit_(audit == Audit::On ? controllers::TerminalAudit::New(appDb, server) : nullptr),
      services_{appDb, server, dbPools_, clients_, secrets_, terminals_, audit_.get()} {}

ConsoleServices::~ConsoleServices() { Stop(); }

void ConsoleServices::Stop() {
    clients_.CloseAll();
    dbPools_.CloseAll();
}

void ConsoleServices::EndRefusedTerminals(const base::ctx::TokenRevocations& revocations) {
    using namespace std::chrono;
    controllers::EndRefusedTerminals(
        terminals_, revocations, floor<seconds>(system_clock::now()).time_since_epoch().count());
}

}  // namespace devops::initialize
