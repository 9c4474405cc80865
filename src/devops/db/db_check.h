#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/biz/error.h"
#include "base/model/mysql/handed_stream.h"
#include "devops/models/db.h"
#include "devops/models/secret_box.h"

namespace devops::db {

// What a connection test of a registered database found.
enum class DbOutcome {
    Ok,
    Unreachable,     // the address or port refused or cannot be reached
    Timeout,         // no answer within the limit
    Authentication,  // the user name or password was refused
    NoDatabase,      // the schema does not exist or the user may not open it
    Failed,          // anything else (the stored password cannot be decrypted, ...)
    Tunnel,          // the machine it is reached through could not open the way to it
};

struct DbCheck {
    DbOutcome Outcome = DbOutcome::Failed;
    std::string Detail;  // the client's words, for the log; never holds the password
};

// Connects to the database of row d on a connection of its own (never the cached pool), logs
// in, opens its schema and pings, with connect, read and write limits of 4 seconds each. A
// sealed password is opened with secrets. With streams, the connection runs over a stream
// from it (a tunnel through a machine) instead of to the row's address.
DbCheck CheckDb(
    const models::Db& d, const std::optional<models::SecretBox>& secrets,
    const std::function<base::biz::Expected<base::model::HandedStream>()>& streams = {});

}  // namespace devops::db
