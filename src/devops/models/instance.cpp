/*
 * Keeps one advertised address for each instance name in t_instance and reads the database's
 * clock. Both the stamp on an address and DatabaseSeconds use UTC_TIMESTAMP(), so times written by
 * different instances are comparable even when their own clocks differ.
 */
#include "devops/models/instance.h"

#include <charconv>

#include "base/model/mysql/mysql_pool.h"

namespace devops::models {

using base::model::SqlValue;

base::biz::Expected<> AdvertiseInstance(base::model::MysqlPool& db, const std::string& instance,
                                        const std::string& address) {
    // Inserts on the first call for a name and refreshes address and time on later ones, so it can
    // be repeated freely.
    return db.Exec(
        "INSERT INTO t_instance (name, advertise_address, update_time) VALUES (?, ?, "
        "UTC_TIMESTAMP()) ON DUPLICATE KEY UPDATE advertise_address = VALUES(advertise_address), "
        "update_time = VALUES(update_time)",
        {SqlValue(instance), SqlValue(address)});
}

base::biz::Expected<std::optional<std::string>> InstanceAddress(base::model::MysqlPool& db,
                                                                const std::string& instance) {
    // Stays empty when no row has the name, which keeps an unknown instance apart from a failed
    // query.
    std::optional<std::string> address;
    auto err =
        db.Query("SELECT advertise_address FROM t_instance WHERE name = ?", {SqlValue(instance)},
                 [&](const base::model::ResultRow& r) { address = std::string(r.Cell(0).Text()); });
    if (err.has_error()) {
        return err.error();
    }
    return address;
}

base::biz::Expected<std::int64_t> DatabaseSeconds(base::model::MysqlPool& db) {
    std::int64_t seconds = 0;
    bool read = false;
    // Both operands are plain UTC date-times, so the session's zone plays no part: at 1970-01-02
    // 00:00:00 UTC the result is 86400.
    auto err = db.Query("SELECT TIMESTAMPDIFF(SECOND, '1970-01-01 00:00:00', UTC_TIMESTAMP())", {},
                        [&](const base::model::ResultRow& r) {
                            const std::string_view t = r.Cell(0).Text();
                            read = std::from_chars(t.data(), t.data() + t.size(), seconds).ec ==
                                   std::errc{};
                        });
    if (err.has_error()) {
        return err.error();
    }
    // Catches a query that succeeds but yields no row or no readable number; otherwise the initial
    // 0 would pass for a real time.
    if (!read) {
        return base::biz::Error("the database gave no time");
    }
    return seconds;
}

}  // namespace devops::models
