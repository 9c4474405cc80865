#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/config/config.h"
#include "devops/models/secret_box.h"

namespace devops::machine {

class ShellScripts;

// What every SSH client of the console works with, fixed at start.
struct CliSettings {
    std::string KnownHosts;  // server.known-hosts: the keys a machine must present
    // server.host-keys: database: keys approved in t_host_key are trusted too.
    bool HostKeysInDatabase = false;
    std::int64_t MaxSessions = 10;
    std::chrono::seconds SessionWait{10};
    // How long a failed connection attempt answers every request for its machine.
    std::chrono::milliseconds FailureCache{std::chrono::seconds(5)};
    std::size_t RunOutputBytes = std::size_t{16} * 1024 * 1024;
    std::chrono::seconds RunTimeLimit{60};
    // Opens sealed machine passwords (server.secret-key); none: sealed ones cannot be opened.
    std::optional<models::SecretBox> Secrets;
    // The scripts of the status probes; null: none can be read.
    std::shared_ptr<ShellScripts> Scripts;

    // The settings of the server section; a limit that is not positive keeps its default.
    static CliSettings FromServer(const base::config::Server& server);
};

}  // namespace devops::machine
