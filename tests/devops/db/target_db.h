#pragma once

// A database to register in t_db, on the shared MariaDB server, made once per test process:
//
//   auto& target = tests::target::SharedTargetDb();
//   target.Database()          // "opsconsole_target": table all_types (one row of every
//                              // common column type, one row of NULLs; comments on id and
//                              // c_varchar), view v_names, table empty_table
//   target.EmptyDatabase()     // "opsconsole_target_empty": no tables
//   target.User(), Password()  // a user of its own with SELECT on both
//   target.Pool()              // a pool over Database() as that user
//   target.Register(appDb, …)  // inserts a t_db row into the application database appDb
//                              // (as root) and returns its id
//
// Rows of t_db are added, never removed, so every test gets ids of its own.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace base::model {
class MysqlPool;
}

namespace tests::target {

// A t_db row; the defaults reach the target database as its own user.
struct DbRow {
    std::string Name = "target";
    std::string Type = "mysql";
    std::string Host;  // default: the shared server's host
    int Port = 0;      // default: the shared server's port
    std::string Network = "tcp";
    std::string Username;  // default: the target user
    std::string Password;  // default: the target user's password
    std::string Database;  // default: the target database
};

class TargetDb {
  public:
    TargetDb();

    const std::string& Database() const { return database_; }
    const std::string& EmptyDatabase() const { return emptyDatabase_; }
    const std::string& User() const { return user_; }
    const std::string& Password() const { return password_; }

    // The row with the defaults filled in.
    DbRow Row() const;
    std::shared_ptr<base::model::MysqlPool> Pool() const;
    // Inserts row into t_db of appDatabase and returns its id.
    std::uint64_t Register(std::string_view appDatabase, const DbRow& row) const;

  private:
    std::string database_ = "opsconsole_target";
    std::string emptyDatabase_ = "opsconsole_target_empty";
    std::string user_ = "opsconsole_target";
    std::string password_ = "tgt-Pw-7";
};

// Made on first call; throws when the shared server cannot start.
const TargetDb& SharedTargetDb();

// A TCP port on 127.0.0.1 on which nothing listens (bound once, then released).
int ClosedPort();

// Escapes a text for a single-quoted SQL literal.
std::string SqlQuote(std::string_view text);

}  // namespace tests::target
