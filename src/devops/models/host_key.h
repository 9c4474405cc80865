#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/biz/error.h"

namespace base::model {
class MysqlPool;
}

namespace devops::models {

// A machine's host key approved through the console (t_host_key), trusted by every instance.
struct ApprovedHostKey {
    std::string Host;
    std::int64_t Port = 22;
    std::string KeyType;      // "ssh-ed25519", ...
    std::string Key;          // the base64 of the key, as in a known-hosts line
    std::string Fingerprint;  // "SHA256:…"
    std::string ApprovedBy;   // the approving account's name
};

// The fingerprints approved for host:port.
base::biz::Expected<std::vector<std::string>> ApprovedFingerprints(base::model::MysqlPool& db,
                                                                   const std::string& host,
                                                                   std::int64_t port);

// Records the key as the approved one of its type for its address (replacing an earlier key of
// that type), approved now on the database's clock.
base::biz::Expected<> SaveApprovedHostKey(base::model::MysqlPool& db, const ApprovedHostKey& key);

}  // namespace devops::models
