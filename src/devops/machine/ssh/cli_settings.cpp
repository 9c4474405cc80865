#include "devops/machine/ssh/cli_settings.h"

namespace devops::machine {
namespace {

// A setting's value, or its default when it is not positive.
std::int64_t positiveOr(std::int64_t value, std::int64_t fallback) {
    return value > 0 ? value : fallback;
}

}  // namespace

CliSettings CliSettings::FromServer(const base::config::Server& server) {
    const base::config::Server defaults;
    CliSettings s;
    s.KnownHosts = server.KnownHosts;
    s.HostKeysInDatabase = server.HostKeys == "database";
    s.MaxSessions = server.SshMaxSessions;
    s.FailureCache = server.SshFailureCache;
    s.SessionWait =
        std::chrono::seconds(positiveOr(server.SessionWaitLimit, defaults.SessionWaitLimit));
    s.RunOutputBytes =
        static_cast<std::size_t>(positiveOr(server.RunOutputLimit, defaults.RunOutputLimit));
    s.RunTimeLimit = std::chrono::seconds(positiveOr(server.RunTimeLimit, defaults.RunTimeLimit));
    s.Secrets = models::ConfiguredSecretBox(server.SecretKey);
    return s;
}

}  // namespace devops::machine
