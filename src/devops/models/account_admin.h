#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/biz/error.h"
#include "base/model/persist/login_account.h"

namespace base::model {
class MysqlPool;
}

// The writes of the account management endpoints. Every change that ends an account's
// sessions (removal, disabling, a new password) also records a token revocation in the same
// transaction.
namespace devops::models {

// An account as the management page shows it; no password.
struct ManagedAccount {
    std::uint64_t Id = 0;
    std::string Username;
    std::optional<std::int64_t> Status;  // 0 disabled; NULL or 1 enabled
};

// The account with this id; nullopt when there is none. The database's error when the read
// fails.
base::biz::Expected<std::optional<ManagedAccount>> FindManagedAccount(base::model::MysqlPool& db,
                                                                      std::uint64_t id);

// Every account, smallest id first.
base::biz::Expected<std::vector<ManagedAccount>> ListManagedAccounts(base::model::MysqlPool& db);

// A new enabled account with a password hash (crypt(3)); its id, or the database's error.
base::biz::Expected<std::uint64_t> CreateManagedAccount(base::model::MysqlPool& db,
                                                        const std::string& username,
                                                        const std::string& passwordHash,
                                                        const base::model::LoginAccount& by);

// What a change of an account sets; absent fields keep their stored values.
struct AccountChange {
    std::optional<std::string> PasswordHash;
    std::optional<std::int64_t> Status;
};

// Applies the change; revokes the account's tokens when it sets a password or disables it.
base::biz::Expected<> ChangeManagedAccount(base::model::MysqlPool& db, std::uint64_t id,
                                           const AccountChange& change,
                                           const base::model::LoginAccount& by);

// Removes the account and its roles and revokes its tokens; false when no row had the id.
base::biz::Expected<bool> RemoveManagedAccount(base::model::MysqlPool& db, std::uint64_t id);

}  // namespace devops::models
