// Seals every stored machine and database password again under a new server.secret-key:
//   OPSCONSOLE_OLD_SECRET_KEY=<old hex> OPSCONSOLE_NEW_SECRET_KEY=<new hex>
//       opsconsole-rekey -e config.yml [--seal-plain]
// The keys come from the environment, never the command line (which others can read). Values
// that are not sealed are left as they are, or sealed under the new key with --seal-plain. Each
// value is sealed for its row and address (values sealed before bindings existed gain theirs,
// so running it with the same key as old and new binds them all). All of it happens in one
// transaction: when any sealed value does not open under the old key, nothing is changed and
// the tool exits with status 1.
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/config/config.h"
#include "base/model/mysql/connect_options.h"
#include "base/model/mysql/mysql_library.h"
#include "base/model/mysql/mysql_pool.h"
#include "base/utils/integer_text.h"
#include "base/utils/yml.h"
#include "devops/models/secret_box.h"

namespace {

using devops::models::SecretBinding;
using devops::models::SecretBox;

struct Row {
    std::string id;
    std::string password;
    SecretBinding binding;
};

// A cell read as text that holds a non-negative integer (an id or a port); 0 otherwise.
std::uint64_t integerCell(std::string_view text) {
    auto v = base::utils::ParseUnsignedText(text, base::utils::IntegerSyntax::Decimal);
    return v.fault == base::utils::IntegerFault::None ? v.value : 0;
}

[[noreturn]] void fail(std::string_view text) {
    std::cerr << "opsconsole-rekey: " << text << '\n';
    std::exit(1);
}

SecretBox keyFromEnv(const char* name) {
    const char* hex = std::getenv(name);
    auto box = hex != nullptr ? SecretBox::FromHex(hex) : std::nullopt;
    if (!box) {
        fail(std::string(name) + " must hold 64 hexadecimal characters");
    }
    return *box;
}

// Re-seals the password column of one table on conn, whose address is in hostColumn and
// `port`; the number of rows changed.
std::size_t rekeyTable(base::model::MysqlConn& conn, std::string_view table,
                       std::string_view hostColumn, const SecretBox& from, const SecretBox& to,
                       bool sealPlain) {
    std::vector<Row> rows;
    auto err = conn.Query(
        "SELECT `id`, `password`, `" + std::string(hostColumn) + "`, `port` FROM `" +
            std::string(table) + "` WHERE `password` IS NOT NULL AND `password` <> '' FOR UPDATE",
        {}, [&](const base::model::ResultRow& row) {
            Row r{std::string(row.Cell(0).Text()), std::string(row.Cell(1).Text()), {}};
            r.binding.Table = std::string(table);
            r.binding.Id = integerCell(r.id);
            r.binding.Host = std::string(row.Cell(2).Text());
            r.binding.Port = static_cast<std::int64_t>(integerCell(row.Cell(3).Text()));
            rows.push_back(std::move(r));
        });
    if (err.has_error()) {
        fail("reading " + std::string(table) + ": " + err.error().Message());
    }
    std::size_t changed = 0;
    for (const auto& row : rows) {
        std::string plain;
        if (devops::models::IsSealedSecret(row.password)) {
            auto opened = from.Open(row.password, row.binding);
            if (opened.has_error()) {
                fail(std::string(table) + " id " + row.id +
                     ": the password does not open under OPSCONSOLE_OLD_SECRET_KEY; nothing "
                     "was changed");
            }
            plain = std::move(*opened);
        } else if (sealPlain) {
            plain = row.password;
        } else {
            continue;
        }
        if (auto updateErr =
                conn.Exec("UPDATE `" + std::string(table) + "` SET `password` = ? WHERE `id` = ?",
                          {to.Seal(plain, row.binding), row.id});
            updateErr.has_error()) {
            fail("writing " + std::string(table) + ": " + updateErr.error().Message());
        }
        ++changed;
    }
    return changed;
}

}  // namespace

int main(int argc, char** argv) {
    std::string configPath;
    bool sealPlain = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if ((arg == "-e" || arg == "--e") && i + 1 < argc) {
            configPath = argv[++i];
        } else if (arg.starts_with("-e=")) {
            configPath = std::string(arg.substr(3));
        } else if (arg == "--seal-plain") {
            sealPlain = true;
        } else {
            std::cerr << "usage: OPSCONSOLE_OLD_SECRET_KEY=… OPSCONSOLE_NEW_SECRET_KEY=… "
                         "opsconsole-rekey -e config.yml [--seal-plain]\n";
            return 2;
        }
    }
    if (configPath.empty()) {
        fail("-e config.yml is required");
    }
    const SecretBox from = keyFromEnv("OPSCONSOLE_OLD_SECRET_KEY");
    const SecretBox to = keyFromEnv("OPSCONSOLE_NEW_SECRET_KEY");

    base::config::Config conf;
    if (auto err = base::utils::LoadYml(configPath, conf); err.has_error()) {
        fail(err.error().Message());
    }
    base::model::ConnectOptions options;
    if (!conf.Mysql) {
        fail("the configuration has no mysql section");
    }
    if (auto err = base::model::MysqlOptionsFromConfig(*conf.Mysql, options); err.has_error()) {
        fail(err.error().Message());
    }
    base::model::InitMysqlLibrary();
    auto pool = base::model::MysqlPool::Open(options);
    std::size_t machines = 0;
    std::size_t dbs = 0;
    auto err = pool->Transact([&](base::model::MysqlConn& conn) -> base::biz::Expected<> {
        machines = rekeyTable(conn, "t_machine", "ip", from, to, sealPlain);
        dbs = rekeyTable(conn, "t_db", "host", from, to, sealPlain);
        return {};
    });
    if (err.has_error()) {
        fail(err.error().Message());
    }
    std::cout << "t_machine: " << machines << " passwords sealed under the new key\n"
              << "t_db: " << dbs << " passwords sealed under the new key\n";
    return 0;
}
