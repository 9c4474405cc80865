#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/biz/error.h"

namespace base::model {
class MysqlPool;
}

namespace devops::models {

// The role that may manage machines, databases and accounts from the console.
inline constexpr std::string_view kAdminRole = "admin";

// Whether the account holds a t_role row of exactly this name (letter case and blanks
// count); the database's error when the read fails.
base::biz::Expected<bool> HasRole(base::model::MysqlPool& db, std::uint64_t accountId,
                                  std::string_view role);

// The role names of every account that holds one, by account id, each list sorted.
base::biz::Expected<std::map<std::uint64_t, std::vector<std::string>>> AllRoles(
    base::model::MysqlPool& db);

// Every role name in use, each once (names that differ only in letter case or blanks apart),
// in byte order.
base::biz::Expected<std::vector<std::string>> RoleNames(base::model::MysqlPool& db);

// Replaces the account's t_role rows with one row per name, in one transaction.
base::biz::Expected<> ReplaceRoles(base::model::MysqlPool& db, std::uint64_t accountId,
                                   const std::vector<std::string>& roles);

}  // namespace devops::models
