/*
 * Keeps the process's current configuration in one shared slot, read by Conf and replaced by
 * SetConf, and derives strings from its sections, such as the listening port, the instance name
 * and the MySQL connection string.
 */
#include "base/config/config.h"

#include <fmt/format.h>
#include <unistd.h>

#include "base/config/version.h"

namespace base::config {
namespace {
std::shared_ptr<const Config>& confSlot() {
    // Starts with a default Config, so Conf() has an object to refer to before the first SetConf.
    static std::shared_ptr<const Config> conf = std::make_shared<Config>();
    return conf;
}
}  // namespace

std::string App::GetAppInfo() const {
    return fmt::format("[{}:{}]", Name, Version.empty() ? ProgramVersion() : Version);
}

std::string Server::GetPort() const { return fmt::format(":{}", Port); }

std::string Server::InstanceNameOrDefault() const {
    if (!InstanceName.empty()) {
        return InstanceName;
    }
    char host[256] = {};
    // Passing one byte less than the buffer keeps its last zero, so a truncated name is still
    // terminated.
    if (::gethostname(host, sizeof host - 1) != 0) {
        host[0] = '\0';
    }
    return fmt::format("{}:{}", host, Port);
}

std::string Server::AdvertiseHostPort() const {
    const std::string& a = AdvertiseAddress;
    if (a.empty()) {
        return {};
    }
    // "host:port", "[v6]:port", or a host alone (an IPv6 address alone is in brackets).
    const bool hasPort =
        a.front() == '[' ? a.find("]:") != std::string::npos : a.find(':') != std::string::npos;
    // With Port 8080, "[::1]" becomes "[::1]:8080", while "node:9000" stays as it is.
    return hasPort ? a : fmt::format("{}:{}", a, Port);
}

std::string Mysql::Dsn() const {
    return Username + ":" + Password + "@tcp(" + Host + ")/" + Dbname + "?" + Config;
}

const Config& Conf() { return *confSlot(); }

// Frees the old Config if the slot was its last owner, which ends the references Conf() gave to
// it.
void SetConf(std::shared_ptr<const Config> conf) { confSlot() = std::move(conf); }

}  // namespace base::config
