#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/biz/error.h"
#include "base/config/config.h"
#include "base/model/mysql/handed_stream.h"
#include "base/model/mysql/sql_zone.h"

namespace base::model {

// How a MysqlPool reaches its server. Connections go over TCP (a host named localhost too) or a
// handed stream (openStream), never through a local socket path, and never with TLS.
struct ConnectOptions {
    std::string host = "127.0.0.1";  // name or address
    std::uint16_t port = 3306;
    // More servers of the same database (Galera nodes), tried in order after host:port when a
    // connect fails. The one that answered last is tried first by every copy of these options.
    struct Server {
        std::string host;
        std::uint16_t port = 3306;
    };
    std::vector<Server> moreServers;
    std::shared_ptr<std::atomic<std::size_t>> preferredServer =
        std::make_shared<std::atomic<std::size_t>>(0);
    // Reads wait until the node applied every write the cluster committed before them
    // (wsrep_sync_wait = 1), when the server is a Galera node.
    bool galeraSyncWait = false;
    std::string user;
    std::string password;  // never logged and never part of an error text
    std::string database;  // empty: no schema is selected
    // Character set announced at login; the collation is then the set's default
    // (utf8mb4_general_ci for utf8mb4), unless `collation` names another one, which is set
    // with SET NAMES after login.
    std::string charset = "utf8mb4";
    std::string collation;
    // Absent: the client library's defaults (no limit for reads and writes). The client counts
    // in whole seconds, so a positive value below one second becomes one second.
    std::optional<std::chrono::milliseconds> connectTimeout;
    std::optional<std::chrono::milliseconds> readTimeout;
    std::optional<std::chrono::milliseconds> writeTimeout;
    // Zone of the server's date-time values as read into and written from DateTime.
    SqlZone zone = SqlZone::Utc;
    // Date and date-time columns read into text fields of records become RFC 3339 texts in
    // `zone` (as the values they stand for); otherwise those fields get the server's text.
    bool parseTime = false;
    // Changed-row counts report the rows matched rather than the rows changed.
    bool clientFoundRows = false;
    // Largest packet the client accepts; absent: the library's default.
    std::optional<std::uint64_t> maxAllowedPacket;
    // When set, each connection logs in over a stream this gives (a tunnel to the server)
    // instead of connecting to host:port, which then only names the server in messages.
    std::function<biz::Expected<HandedStream>()> openStream;

    // "host:port", for messages.
    std::string Address() const;
    // Every server in order: host:port, then moreServers.
    std::vector<Server> Servers() const;
    // Makes the next connect start at another server than the one at index (of Servers()).
    void AvoidServer(std::size_t index) const;
};

// Applies connection options written as a query string ("name=value&name=value", values
// percent-decoded) with the option names of the Go MySQL driver:
//   charset=utf8mb4          character set (one name)
//   collation=NAME           collation of the connection
//   parseTime=BOOL           date-time columns read into text fields of records become RFC 3339
//                            texts; DateTime fields are read from date-time columns either way
//   loc=UTC|Local            zone of date-time values (Local: the process's zone, from TZ);
//                            a zone name such as Asia/Shanghai is refused
//   timeout=DUR, readTimeout=DUR, writeTimeout=DUR   Go durations (5s, 500ms, 1m30s); 0: none
//   clientFoundRows=BOOL, maxAllowedPacket=N
//   interpolateParams=BOOL, allowNativePasswords=BOOL   accepted; no effect (values are always
//                            bound to server-side placeholders; the login method is negotiated)
//   multiStatements=false, tls=false   accepted only with these values
// BOOL is one of 1 t T true TRUE True 0 f F false FALSE False. An unknown name or a bad value
// gives an error naming the option (never its value for an unknown name).
biz::Expected<> ApplyOptionText(std::string_view text, ConnectOptions& out);

// The options of the application database from its configuration section: Host "host:port"
// (port 3306 when absent) or several of them joined by commas, Username, Password, Dbname and
// the option text Config.
biz::Expected<> MysqlOptionsFromConfig(const config::Mysql& mysql, ConnectOptions& out);

// Reads a connection text "user:password@network(host:port)/database?options": the user ends
// at the first ':', the password at the last '@' before the last '/', the database at '?'
// (percent-decoded). An empty network means tcp; tcp4 and tcp6 are taken as tcp; any other
// network (unix included) is refused. An empty address means 127.0.0.1:3306.
biz::Expected<> ParseMysqlDsn(std::string_view dsn, ConnectOptions& out);

}  // namespace base::model
