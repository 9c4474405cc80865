// Owns the schema of the application database of a server configuration:
//   opsconsole-migrate -e config.yml status     every migration: applied (when) or pending
//   opsconsole-migrate -e config.yml up         applies the pending ones in order
//   opsconsole-migrate -e config.yml down N     undoes the last N applied ones
//   opsconsole-migrate -e config.yml adopt      records a database made without migrations
// The migrations are those of deploy/migrations when the program was built. It connects with
// the configuration's mysql section; OPSCONSOLE_MIGRATE_USER and OPSCONSOLE_MIGRATE_PASSWORD,
// when set, name an account that may change tables instead (the server's own often may not).
// Exit status 0 on success, 1 when the database refuses (the reason on standard error), 2 for
// a wrong command line or configuration.
#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/config/config.h"
#include "base/model/migrate/app_migrations.h"
#include "base/model/migrate/migrator.h"
#include "base/model/mysql/connect_options.h"
#include "base/model/mysql/mysql_library.h"
#include "base/model/mysql/mysql_pool.h"
#include "base/utils/yml.h"

namespace {

namespace migrate = base::model::migrate;

constexpr std::string_view kUsage =
    "usage: opsconsole-migrate -e config.yml status|up|down N|adopt\n";

int usage() {
    std::fputs(kUsage.data(), stderr);
    return 2;
}

// The caller picks the status: 2 for what fails before the database is used, 1 for what the
// migrator reports.
int fail(int status, const std::string& message) {
    std::fputs(("opsconsole-migrate: " + message + "\n").c_str(), stderr);
    return status;
}

// command holds the words that are not the -e option, in their order: "down -e c.yml 2" gives
// "down" and "2".
struct CommandLine {
    std::string configPath;
    std::vector<std::string> command;
};

// Does not judge the other words: an unknown option, or an -e at the end without its path, lands
// in command, where main refuses it by count or name.
std::optional<CommandLine> parse(const std::vector<std::string>& args) {
    CommandLine line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if ((a == "-e" || a == "--e") && i + 1 < args.size()) {
            line.configPath = args[++i];
        } else if (a.starts_with("-e=") || a.starts_with("--e=")) {
            // Cutting at the first '=' serves both spellings and keeps any later '=' as part of
            // the path.
            line.configPath = a.substr(a.find('=') + 1);
        } else {
            line.command.push_back(a);
        }
    }
    // main reads command[0] without a test and relies on this check for it.
    if (line.configPath.empty() || line.command.empty()) {
        return std::nullopt;
    }
    return line;
}

void printStatus(const migrate::SchemaState& state, const std::vector<migrate::Migration>& known) {
    if (!state.tracked) {
        std::printf("no t_schema_migration: %s\n",
                    state.tables.empty()
                        ? "an empty database (opsconsole-migrate up creates the tables)"
                        : "tables made without migrations (opsconsole-migrate adopt records them)");
    }
    // Points into state.applied, which outlives the map. Being ordered by version, it also gives
    // the order of the last loop.
    std::map<int, const migrate::AppliedMigration*> applied;
    for (const auto& a : state.applied) {
        applied[a.version] = &a;
    }
    for (const auto& m : known) {
        const auto found = applied.find(m.version);
        if (found == applied.end()) {
            std::printf("%s  pending\n", m.Label().c_str());
            continue;
        }
        // A checksum that differs from the known migration's only adds a remark; the migration
        // still counts as applied.
        std::printf("%s  applied %s%s\n", m.Label().c_str(), found->second->appliedAt.c_str(),
                    found->second->checksum == m.checksum ? "" : "  (changed since)");
        // Erasing each match leaves just the applied versions that this program does not know,
        // which the last loop prints.
        applied.erase(found);
    }
    for (const auto& [version, a] : applied) {
        std::printf("%04d_%s  applied %s  (not known to this program)\n", version, a->name.c_str(),
                    a->appliedAt.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto line = parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!line) {
        return usage();
    }
    const auto& command = line->command;
    // Set only for down; further on, its presence chooses between Down and Up and between the two
    // closing messages.
    std::optional<int> downCount;
    if (command[0] == "down") {
        int n = 0;
        if (command.size() != 2) {
            return usage();
        }
        const std::string& text = command[1];
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        // The whole word must be a number of at least 1: "3x" stops before its end, "0" and "-2"
        // are too small, and a value too large for int sets ec.
        if (ec != std::errc() || end != text.data() + text.size() || n < 1) {
            return usage();
        }
        downCount = n;
    } else if (command.size() != 1 ||
               (command[0] != "status" && command[0] != "up" && command[0] != "adopt")) {
        return usage();
    }

    base::config::Config config;
    if (auto err = base::utils::LoadYml(line->configPath, config); err.has_error()) {
        return fail(2, err.error().Message());
    }
    if (!config.Mysql) {
        return fail(2, "the configuration has no mysql section");
    }
    base::model::ConnectOptions options;
    if (auto err = base::model::MysqlOptionsFromConfig(*config.Mysql, options); err.has_error()) {
        return fail(2, err.error().Message());
    }
    // The account is replaced as a pair. With the user set and no password variable, the password
    // becomes empty, so the configuration's password is not used for a different account. An empty
    // user variable counts as unset.
    if (const char* user = std::getenv("OPSCONSOLE_MIGRATE_USER"); user != nullptr && *user) {
        options.user = user;
        const char* password = std::getenv("OPSCONSOLE_MIGRATE_PASSWORD");
        options.password = password != nullptr ? password : "";
    }
    auto known = migrate::AppMigrations();
    if (known.has_error()) {
        return fail(2, known.error().Message());
    }

    base::model::InitMysqlLibrary();
    auto pool = base::model::MysqlPool::Open(options);
    // Takes over the list of migrations, so known must not be read afterwards; status asks
    // migrator.Known() instead. A note is a string_view and may lack a terminator, hence the
    // printed length, and the flush shows each note at once even when the output is a pipe.
    migrate::Migrator migrator(*pool, std::move(*known), [](std::string_view note) {
        std::printf("%.*s\n", static_cast<int>(note.size()), note.data());
        std::fflush(stdout);
    });

    if (command[0] == "status") {
        auto state = migrator.ReadState();
        if (state.has_error()) {
            return fail(1, state.error().Message());
        }
        printStatus(*state, migrator.Known());
        return 0;
    }
    if (command[0] == "adopt") {
        auto outcome = migrator.Adopt();
        if (outcome.has_error()) {
            return fail(1, outcome.error().Message());
        }
        std::printf("%s\n", outcome->c_str());
        return 0;
    }
    auto done = downCount ? migrator.Down(*downCount) : migrator.Up();
    if (done.has_error()) {
        return fail(1, done.error().Message());
    }
    // An empty result means no migration was run, which would otherwise end without a word.
    if (done->empty()) {
        std::puts(downCount ? "nothing to undo" : "up to date");
    }
    return 0;
}
