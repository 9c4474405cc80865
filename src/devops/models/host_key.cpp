/*
 * Stores approved host keys in t_host_key and reads back their fingerprints by host and port.
 */
#include "devops/models/host_key.h"

#include "base/model/mysql/mysql_pool.h"

namespace devops::models {

base::biz::Expected<std::vector<std::string>> ApprovedFingerprints(base::model::MysqlPool& db,
                                                                   const std::string& host,
                                                                   std::int64_t port) {
    // An address may have several rows, one for each key type, so this is a list; an empty one
    // means that nothing is approved, while a failed query is returned as an error.
    std::vector<std::string> out;
    auto err =
        db.Query("SELECT fingerprint FROM t_host_key WHERE host = ? AND port = ?", {host, port},
                 [&](const base::model::ResultRow& r) { out.emplace_back(r.Cell(0).Text()); });
    if (err.has_error()) {
        return err.error();
    }
    return out;
}

base::biz::Expected<> SaveApprovedHostKey(base::model::MysqlPool& db, const ApprovedHostKey& key) {
    // On a duplicate, the host, port and key type stay and the rest is overwritten, approver and
    // time included. The column named key needs its backquotes because KEY is a reserved word in
    // MySQL.
    return db.Exec(
        "INSERT INTO t_host_key (host, port, key_type, `key`, fingerprint, approved_by, "
        "approved_at) VALUES (?, ?, ?, ?, ?, ?, UTC_TIMESTAMP()) ON DUPLICATE KEY UPDATE "
        "`key` = VALUES(`key`), fingerprint = VALUES(fingerprint), "
        "approved_by = VALUES(approved_by), approved_at = VALUES(approved_at)",
        {key.Host, key.Port, key.KeyType, key.Key, key.Fingerprint, key.ApprovedBy});
}

}  // namespace devops::models
