#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/model/json/date_time.h"
#include "base/model/json/record.h"
#include "base/model/persist/login_account.h"

namespace base::model {

// The base record that every persisted record embeds (by inheritance): its columns come
// first in the record's table and its JSON keys first in the record's JSON.
//   struct Account : Model { std::string Username; ... };
//   OPS_RECORD(Account, (Model), (Username, Password, Status))
struct Model {
    std::uint64_t Id = 0;  // 0: not stored yet; assigned by the database on insert
    std::optional<DateTime> CreateTime;
    std::uint64_t CreatorId = 0;
    std::string Creator;
    std::optional<DateTime> UpdateTime;
    std::uint64_t ModifierId = 0;
    std::string Modifier;

    // Stamps the record before a write, with one reading of the local clock: a new record
    // (Id 0) gets CreateTime and, with an account, CreatorId and Creator; every record gets
    // UpdateTime and, with an account, ModifierId and Modifier. account may be null.
    void SetBaseInfo(const LoginAccount* account);
};
OPS_RECORD(Model, (), (Id, CreateTime, CreatorId, Creator, UpdateTime, ModifierId, Modifier))

}  // namespace base::model
