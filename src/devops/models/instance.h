#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/biz/error.h"

namespace base::model {
class MysqlPool;
}

// The instances of the console, in t_instance: where the others reach each one.
namespace devops::models {

// Records (or updates) the address where the others reach instance, on the database's clock.
base::biz::Expected<> AdvertiseInstance(base::model::MysqlPool& db, const std::string& instance,
                                        const std::string& address);

// The address instance advertised; none when it never did.
base::biz::Expected<std::optional<std::string>> InstanceAddress(base::model::MysqlPool& db,
                                                                const std::string& instance);

// The database's clock in Unix seconds, whatever zone its session uses.
base::biz::Expected<std::int64_t> DatabaseSeconds(base::model::MysqlPool& db);

}  // namespace devops::models
