/*
 * Opens and runs one client connection on the MariaDB/MySQL C library. Connect tries the
 * configured servers in turn, starting at the preferred one, and keeps the first that accepts both
 * the login and the session settings. Query and Exec then choose a path: without values the SQL
 * goes out as text, with values it is prepared and its parameters and result columns are bound to
 * local storage. Both paths stream rows through handOver, and a row's cells point into memory that
 * the next fetch reuses. Failures become Error values, and those that end the connection also set
 * broken_, which stays set.
 */
#include "base/model/mysql/mysql_conn.h"

#include <errmsg.h>
#include <fmt/format.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "base/model/mysql/handed_stream.h"
#include "base/model/mysql/mysql_errors.h"
#include "base/model/mysql/mysql_library.h"

namespace base::model {
namespace {

using biz::Error;
using biz::ErrorCode;
using biz::Expected;

// Client-side failures (2000-2999) and a killed or closing server leave the connection
// unusable; server errors for one statement do not.
bool breaksConnection(unsigned code) {
    // For example, 2013 (connection lost during a query) breaks the connection, while 1146 (no
    // such table) leaves it usable. The error builders below add this result to broken_.
    return (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) || code == ER_CONNECTION_KILLED ||
           code == ER_SERVER_SHUTDOWN || code == ER_NORMAL_SHUTDOWN;
}

// systemError: errno as the failed call left it, read before anything else can change it.
Error formatError(unsigned code, const char* sqlstate, const char* message, int systemError) {
    // The number goes in twice: in the text for people, as in "Error 1146 (42S02): ...", and as
    // the Error's code, so callers can test it without parsing the text.
    return Error(fmt::format("Error {} ({}): {}", code, sqlstate, message),
                 MysqlErrorKind(code, systemError), code);
}

// Rounds up, so that a limit under a second does not become 0: 1500 ms gives 2, 200 ms gives 1,
// and zero or negative values also give 1. The upper bound of 365 days keeps the cast to unsigned
// from overflowing.
unsigned wholeSeconds(std::chrono::milliseconds d) {
    auto secs = std::chrono::ceil<std::chrono::seconds>(d).count();
    return static_cast<unsigned>(std::clamp<long long>(secs, 1, 365LL * 24 * 3600));
}

// Sets a timeout option in whole seconds when one is configured.
void setTimeout(MYSQL* h, mysql_option option, const std::optional<std::chrono::milliseconds>& d) {
    // An unset limit leaves the library's own default in place.
    if (d) {
        unsigned secs = wholeSeconds(*d);
        mysql_optionsv(h, option, &secs);
    }
}

// Closes a prepared statement or frees a result on every way out.
struct StmtGuard {
    // Must not be null: queryPrepared checks mysql_stmt_init's answer before it builds the guard.
    MYSQL_STMT* stmt;
    ~StmtGuard() { mysql_stmt_close(stmt); }
};
// Accepts null, which mysql_use_result gives for a statement without a result set. Freeing a
// streamed result reads its remaining rows off the connection, so this can take as long as those
// rows need to arrive.
struct ResultGuard {
    MYSQL_RES* res;
    ~ResultGuard() {
        if (res != nullptr) {
            mysql_free_result(res);
        }
    }
};

// Works for a streamed result and for a prepared statement's metadata alike, since it reads only
// the field descriptions and moves no row cursor. labels and kinds run in parallel, one entry per
// column in result order.
ResultColumns columnsOf(MYSQL_RES* meta) {
    const unsigned n = mysql_num_fields(meta);
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    ResultColumns columns;
    columns.labels.reserve(n);
    columns.kinds.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        columns.labels.emplace_back(fields[i].name, fields[i].name_length);
        // Only types with a calendar date get a kind of their own; TIME and YEAR, for instance,
        // fall under Other.
        switch (fields[i].type) {
            case MYSQL_TYPE_DATE:
            case MYSQL_TYPE_NEWDATE:
                columns.kinds.push_back(ColumnKind::Date);
                break;
            case MYSQL_TYPE_DATETIME:
            case MYSQL_TYPE_DATETIME2:
            case MYSQL_TYPE_TIMESTAMP:
            case MYSQL_TYPE_TIMESTAMP2:
                columns.kinds.push_back(ColumnKind::DateTime);
                break;
            default:
                columns.kinds.push_back(ColumnKind::Other);
        }
    }
    return columns;
}

// Storage that the bound parameters point into while the statement executes.
struct ParamBinds {
    // The binds hold raw pointers into the vectors below, so these are sized once in the
    // constructor and must not be resized afterwards.
    std::vector<MYSQL_BIND> binds;
    std::vector<long long> ints;
    std::vector<double> doubles;
    std::vector<MYSQL_TIME> times;
    std::vector<unsigned long> lengths;

    // Needs args.size() >= count, which queryPrepared checks first; values past count are ignored.
    // Strings are not copied, so args must outlive the execution as well as this object.
    ParamBinds(const std::vector<SqlValue>& args, std::size_t count, SqlZone zone)
        : binds(count), ints(count), doubles(count), times(count), lengths(count) {
        for (std::size_t i = 0; i < count; ++i) {
            MYSQL_BIND& b = binds[i];
            std::visit(
                [&](const auto& v) {
                    using V = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<V, std::nullptr_t>) {
                        b.buffer_type = MYSQL_TYPE_NULL;
                    } else if constexpr (std::is_same_v<V, std::int64_t>) {
                        ints[i] = v;
                        b.buffer_type = MYSQL_TYPE_LONGLONG;
                        b.buffer = &ints[i];
                    } else if constexpr (std::is_same_v<V, std::uint64_t>) {
                        // The same 64 bits are kept in the signed slot and is_unsigned tells the
                        // library how to read them: 18446744073709551615 is stored as -1 but still
                        // sent as 18446744073709551615.
                        ints[i] = static_cast<long long>(v);
                        b.buffer_type = MYSQL_TYPE_LONGLONG;
                        b.buffer = &ints[i];
                        b.is_unsigned = 1;
                    } else if constexpr (std::is_same_v<V, double>) {
                        doubles[i] = v;
                        b.buffer_type = MYSQL_TYPE_DOUBLE;
                        b.buffer = &doubles[i];
                    } else if constexpr (std::is_same_v<V, std::string>) {
                        // The explicit length keeps strings with zero bytes whole. The const_cast
                        // is needed because MYSQL_BIND uses one non-const pointer for input and
                        // output; a parameter is only read.
                        lengths[i] = v.size();
                        b.buffer_type = MYSQL_TYPE_STRING;
                        b.buffer = const_cast<char*>(v.data());
                        b.buffer_length = v.size();
                        b.length = &lengths[i];
                    } else {
                        // The remaining alternative is a point in time. It is sent as the date and
                        // time a clock in the connection's zone shows, because a DATETIME
                        // parameter carries no zone.
                        const WallClock wall = ToWallClock(v, zone);
                        MYSQL_TIME& t = times[i];
                        t = MYSQL_TIME{};
                        // A negative year would wrap to a huge unsigned number, so it becomes 0.
                        t.year = static_cast<unsigned>(std::max(wall.year, 0));
                        t.month = static_cast<unsigned>(wall.month);
                        t.day = static_cast<unsigned>(wall.day);
                        t.hour = static_cast<unsigned>(wall.hour);
                        t.minute = static_cast<unsigned>(wall.minute);
                        t.second = static_cast<unsigned>(wall.second);
                        // Microseconds, so a quarter of a second is 250000.
                        t.second_part = static_cast<unsigned long>(wall.microsecond);
                        t.time_type = MYSQL_TIMESTAMP_DATETIME;
                        b.buffer_type = MYSQL_TYPE_DATETIME;
                        b.buffer = &t;
                    }
                },
                args[i]);
        }
    }
};

// Result columns bound as text. The buffers only grow, so a long result costs no allocation
// per cell once the widest value of each column was seen.
struct ResultBinds {
    // Each bind points into the vectors below at its own index. Their number of elements stays
    // fixed, but an inner buffer may grow, and its column must then go through bind again.
    std::vector<MYSQL_BIND> binds;
    std::vector<std::vector<char>> buffers;
    std::vector<unsigned long> lengths;
    std::vector<my_bool> nulls;
    std::vector<my_bool> truncated;
    std::vector<SqlCell> cells;

    // binds is declared first and therefore initialized first, which lets the other vectors take
    // their size from it.
    explicit ResultBinds(MYSQL_RES* meta)
        : binds(mysql_num_fields(meta)),
          buffers(binds.size()),
          lengths(binds.size()),
          nulls(binds.size()),
          truncated(binds.size()),
          cells(binds.size()) {
        const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
        for (std::size_t i = 0; i < binds.size(); ++i) {
            // The declared length is only a starting guess: length 11 gives 12 and is raised to
            // 32, 400 gives 401, and a LONGTEXT is held to 1024 so that its possible maximum is
            // not allocated up front.
            buffers[i].resize(std::clamp<unsigned long>(fields[i].length + 1, 32, 1024));
            bind(i);
        }
    }

    void bind(std::size_t i) {
        MYSQL_BIND& b = binds[i];
        b = MYSQL_BIND{};
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = buffers[i].data();
        b.buffer_length = buffers[i].size();
        b.length = &lengths[i];
        b.is_null = &nulls[i];
        b.error = &truncated[i];
    }

    // Fetches again the columns that did not fit, into buffers grown to their length.
    bool refetchTruncated(MYSQL_STMT* stmt) {
        bool rebound = false;
        for (std::size_t i = 0; i < binds.size(); ++i) {
            // A NULL has no bytes to fetch, and a value shorter than its buffer needs no larger
            // one.
            if (!truncated[i] || nulls[i] || lengths[i] < buffers[i].size()) {
                continue;
            }
            // With a 1024-byte buffer and a value of 5000 bytes, the buffer grows to 5001. Growing
            // may move the storage, so bind has to record the new address and size.
            buffers[i].resize(lengths[i] + 1);
            bind(i);
            rebound = true;
            // Reads the column of the current row again from offset 0, so it must happen before
            // the next mysql_stmt_fetch moves on.
            if (mysql_stmt_fetch_column(stmt, &binds[i], static_cast<unsigned>(i), 0) != 0) {
                return false;
            }
        }
        // The statement still holds the old buffer addresses until it is bound again; without this
        // the next fetch would write into freed memory.
        return !rebound || mysql_stmt_bind_result(stmt, binds.data()) == 0;
    }

    // Must run after refetchTruncated, which can move the buffers. The cells only point into them,
    // so they are valid until the next fetch.
    void fillCells() {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            cells[i] = SqlCell{buffers[i].data(), nulls[i] ? 0 : lengths[i], nulls[i] != 0};
        }
    }
};

}  // namespace

namespace {

// Without a limit the client would never wait for its connect, where a stream is handed over.
constexpr std::chrono::milliseconds kStreamConnectLimit = std::chrono::seconds(60);

// One login to one server of the options; keeper receives what keeps a handed stream open.
Expected<MYSQL*> connectTo(const ConnectOptions& options, const ConnectOptions::Server& server,
                           std::shared_ptr<void>& keeper) {
    InitMysqlLibrary();
    MYSQL* h = mysql_init(nullptr);
    if (h == nullptr) {
        return Error("mysql_init: out of memory");
    }
    // Without this the library would take the host name "localhost" to mean a Unix socket and
    // ignore the port.
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(h, MYSQL_OPT_PROTOCOL, &protocol);
    // A server must never make the client read local files (LOAD DATA LOCAL).
    unsigned localInfile = 0;
    mysql_optionsv(h, MYSQL_OPT_LOCAL_INFILE, &localInfile);
    mysql_optionsv(h, MYSQL_SET_CHARSET_NAME, options.charset.c_str());
    // A configured limit wins. The fallback of 60 seconds applies only to a handed stream without
    // one; a plain connection without one keeps the library's default.
    setTimeout(h, MYSQL_OPT_CONNECT_TIMEOUT,
               options.openStream && !options.connectTimeout ? kStreamConnectLimit
                                                             : options.connectTimeout);
    setTimeout(h, MYSQL_OPT_READ_TIMEOUT, options.readTimeout);
    setTimeout(h, MYSQL_OPT_WRITE_TIMEOUT, options.writeTimeout);
    if (options.maxAllowedPacket) {
        unsigned long bytes = static_cast<unsigned long>(*options.maxAllowedPacket);
        mysql_optionsv(h, MYSQL_OPT_MAX_ALLOWED_PACKET, &bytes);
    }
    // With this flag an UPDATE reports the rows it matched, not those it changed: setting 3 rows
    // to the values they already have gives 3 instead of 0.
    unsigned long flags = options.clientFoundRows ? CLIENT_FOUND_ROWS : 0;
    const char* database = options.database.empty() ? nullptr : options.database.c_str();
    // In this branch the server's host and port are not used; where the stream leads is up to
    // openStream.
    if (options.openStream) {
        auto stream = options.openStream();
        if (stream.has_error()) {
            mysql_close(h);
            // The way to the server is missing: unavailable unless the opener knows better.
            const Error& failed = stream.error();
            return Error(
                failed.Message(),
                failed.Is(biz::ErrorCode::Other) ? biz::ErrorCode::Unavailable : failed.Kind(),
                failed.Code());
        }
        // The descriptor belongs to ConnectOverStream from here on, even when it fails, so it must
        // not be closed here.
        if (!ConnectOverStream(h, stream->fd, options.user.c_str(), options.password.c_str(),
                               database, flags)) {
            const int systemError = errno;
            // The message lives inside the handle, so the Error is built before mysql_close frees
            // it.
            Error err = formatError(mysql_errno(h), mysql_sqlstate(h), mysql_error(h), systemError);
            mysql_close(h);
            return err;
        }
        // Passed on only after a successful login; on the failure path above, the keeper is
        // released together with stream.
        keeper = std::move(stream->keeper);
        return h;
    }
    if (mysql_real_connect(h, server.host.c_str(), options.user.c_str(), options.password.c_str(),
                           options.database.empty() ? nullptr : options.database.c_str(),
                           server.port, nullptr, flags) == nullptr) {
        const int systemError = errno;
        Error err = formatError(mysql_errno(h), mysql_sqlstate(h), mysql_error(h), systemError);
        mysql_close(h);
        return err;
    }
    return h;
}

}  // namespace

// Tries each server at most once, wrapping around: with 3 servers and a preferred value of 4, the
// order is 1, 2, 0. Servers() must give at least one entry, since its size is a divisor here and
// lastError is read after the loop.
Expected<std::unique_ptr<MysqlConn>> MysqlConn::Connect(const ConnectOptions& options) {
    InitMysqlLibrary();
    const auto servers = options.Servers();
    const std::size_t first = options.preferredServer->load() % servers.size();
    std::optional<Error> lastError;
    for (std::size_t n = 0; n < servers.size(); ++n) {
        const std::size_t index = (first + n) % servers.size();
        // Fresh for each attempt, so nothing of a failed server's stream is carried over to the
        // next.
        std::shared_ptr<void> keeper;
        auto h = connectTo(options, servers[index], keeper);
        if (h.has_error()) {
            lastError = h.error();
            continue;
        }
        // conn owns the handle from here on, so each later continue closes it through the
        // destructor.
        std::unique_ptr<MysqlConn> conn(new MysqlConn(*h, options));
        conn->serverIndex_ = index;
        conn->streamKeeper_ = std::move(keeper);
        // A server that takes the connection but not its first statements (a Galera node still
        // joining answers 1047) is as unfit as one that refused it: the next one is tried.
        if (auto set = conn->setCollation(); set.has_error()) {
            lastError = set.error();
            continue;
        }
        // With wsrep_sync_wait = 1 a node catches up with the cluster's writes before it answers a
        // read. The check uses the text protocol, hence the comparison with "1"; a server that
        // does not know the variable returns an error, which is passed over.
        if (options.galeraSyncWait) {
            std::string wsrepOn;
            // A server that is not a Galera node (or not MariaDB) has nothing to wait for.
            if (!conn->Query("SELECT @@wsrep_on", {},
                             [&](const ResultRow& r) { wsrepOn = std::string(r.Cell(0).Text()); })
                     .has_error() &&
                wsrepOn == "1") {
                if (auto set = conn->Exec("SET SESSION wsrep_sync_wait = 1", {}); set.has_error()) {
                    lastError = set.error();
                    continue;
                }
            }
        }
        // Later connects with the same counter start at the server that just worked, rather than
        // waiting on a dead one again. With a single server there is nothing to remember.
        if (servers.size() > 1) {
            options.preferredServer->store(index);
        }
        return conn;
    }
    // Reached only when every attempt failed; each continue above stored its error first, and the
    // last one is returned.
    return *lastError;
}

// Without a collation the session keeps what the character set chosen at login implies. The names
// are put into the text because SET NAMES takes no placeholders for them.
Expected<> MysqlConn::setCollation() {
    if (collation_.empty()) {
        return {};
    }
    // Both names were checked to be plain identifiers.
    return Exec(fmt::format("SET NAMES {} COLLATE {}", charset_, collation_), {});
}

// The server's reset also drops the collation set at connect, so it is sent again. An error means
// the session is not in its starting state, even when Broken() is still false.
Expected<> MysqlConn::Reset() {
    if (mysql_reset_connection(h_) != 0) {
        return connError();
    }
    return setCollation();
}

// Only shuts the socket down and leaves closing it to the destructor. Cleanup that would read the
// remaining rows then meets the end of the stream at once instead of waiting for the server.
void MysqlConn::Abandon() {
    broken_ = true;
    const my_socket fd = mysql_get_socket(h_);
    if (fd != MARIADB_INVALID_SOCKET) {
        ::shutdown(fd, SHUT_RDWR);
    }
}

std::uint64_t MysqlConn::ThreadId() const { return mysql_thread_id(h_); }

// Reads the version text the server sent at login, so it costs no round trip.
bool MysqlConn::IsMariaDb() const {
    const char* info = mysql_get_server_info(h_);
    return info != nullptr && std::string_view(info).find("MariaDB") != std::string_view::npos;
}

// Runs before the members are destroyed, so streamKeeper_ still holds the far side open while the
// library says goodbye to the server.
MysqlConn::~MysqlConn() { mysql_close(h_); }

// Call it right after the failed library call: errno and the handle's error are overwritten by
// later calls. It also updates broken_, so it is more than a formatter.
Error MysqlConn::connError() {
    const int systemError = errno;
    const unsigned code = mysql_errno(h_);
    broken_ = broken_ || breaksConnection(code);
    return formatError(code, mysql_sqlstate(h_), mysql_error(h_), systemError);
}

// Meaningful only between statements, as a result on its way would also make the socket readable.
// A failed poll returns -1 and so counts as not alive.
bool MysqlConn::LooksAlive() const {
    if (broken_) {
        return false;
    }
    const my_socket fd = mysql_get_socket(h_);
    if (fd == MARIADB_INVALID_SOCKET) {
        return false;
    }
    pollfd p{fd, POLLIN, 0};
    // An idle connection has nothing to read; data or end of stream means the server left.
    return ::poll(&p, 1, 0) == 0;
}

// Costs a round trip, unlike LooksAlive, and a lost server marks the connection broken.
Expected<> MysqlConn::Ping() {
    if (mysql_ping(h_) != 0) {
        return connError();
    }
    return {};
}

// The choice depends on args alone. With no values the text is sent as it is, so a "?" left in it
// is not treated as a placeholder and extra has no effect.
Expected<> MysqlConn::Query(std::string_view sql, const std::vector<SqlValue>& args,
                            const RowHandler& onRow, ExtraArgs extra) {
    if (args.empty()) {
        return queryText(sql, &onRow, nullptr);
    }
    return queryPrepared(sql, args, &onRow, nullptr, extra);
}

Expected<> MysqlConn::Exec(std::string_view sql, const std::vector<SqlValue>& args,
                           ExecResult* result, ExtraArgs extra) {
    // Lets both paths fill in the counts without the caller having to ask for them.
    ExecResult ignored;
    ExecResult* out = result != nullptr ? result : &ignored;
    if (args.empty()) {
        return queryText(sql, nullptr, out);
    }
    return queryPrepared(sql, args, nullptr, out, extra);
}

// Both paths call onRow through here. The socket is shut down before the exception travels on,
// because the guards it unwinds through free the result and would otherwise read all its remaining
// rows.
void MysqlConn::handOver(const RowHandler& onRow, const ResultRow& row) {
    try {
        onRow(row);
    } catch (...) {
        // Reading the rest of a result the caller gave up on could take long.
        Abandon();
        throw;
    }
}

// A CALL, for example, sends a final status after its result sets. Anything left unread makes the
// next statement fail as out of sync. mysql_next_result gives 0 for another result, a negative
// number for none and a positive one for an error.
Expected<> MysqlConn::drainMoreResults() {
    while (mysql_more_results(h_)) {
        int next = mysql_next_result(h_);
        if (next > 0) {
            return connError();
        }
        if (next < 0) {
            break;
        }
        // The guard frees the result at the end of each turn, which reads its rows away.
        ResultGuard res{mysql_use_result(h_)};
        // No result is normal for a statement without columns; if columns were announced, fetching
        // the result failed.
        if (res.res == nullptr && mysql_field_count(h_) != 0) {
            return connError();
        }
    }
    return {};
}

Expected<> MysqlConn::queryText(std::string_view sql, const RowHandler* onRow, ExecResult* result) {
    if (mysql_real_query(h_, sql.data(), sql.size()) != 0) {
        return connError();
    }
    // Streams the rows instead of storing them, so the connection can take no other statement
    // until this result is read or freed. onRow must therefore not use this connection.
    ResultGuard res{mysql_use_result(h_)};
    if (res.res == nullptr) {
        if (mysql_field_count(h_) != 0) {
            return connError();
        }
        if (result != nullptr) {
            result->affectedRows = mysql_affected_rows(h_);
            result->lastInsertId = mysql_insert_id(h_);
        }
        return drainMoreResults();
    }
    if (onRow != nullptr && *onRow) {
        const ResultColumns columns = columnsOf(res.res);
        std::vector<SqlCell> cells(columns.labels.size());
        // mysql_fetch_row returns null at the end of the rows and on an error alike; the
        // mysql_errno check after the loop tells them apart.
        while (MYSQL_ROW row = mysql_fetch_row(res.res)) {
            const unsigned long* lengths = mysql_fetch_lengths(res.res);
            for (std::size_t i = 0; i < cells.size(); ++i) {
                // A null pointer is SQL NULL; an empty string has a valid pointer and length 0.
                cells[i] = SqlCell{row[i], row[i] == nullptr ? 0 : lengths[i], row[i] == nullptr};
            }
            handOver(*onRow, ResultRow(columns, cells.data()));
        }
        if (mysql_errno(h_) != 0) {
            return connError();
        }
    }
    // Freed by hand rather than by the guard, since unread rows must be gone before the next
    // result is asked for and an error while skipping them shows up in the check below. Clearing
    // the pointer keeps the guard from freeing it twice.
    mysql_free_result(res.res);
    res.res = nullptr;
    if (mysql_errno(h_) != 0) {
        return connError();
    }
    return drainMoreResults();
}

// Prepares, binds, executes and closes a statement on each call; nothing is cached between calls.
Expected<> MysqlConn::queryPrepared(std::string_view sql, const std::vector<SqlValue>& args,
                                    const RowHandler* onRow, ExecResult* result, ExtraArgs extra) {
    MYSQL_STMT* raw = mysql_stmt_init(h_);
    if (raw == nullptr) {
        return connError();
    }
    StmtGuard stmt{raw};
    // A statement keeps its own error apart from the connection's, so connError would not see it.
    // The Error is complete before the guard closes the statement.
    auto stmtError = [&] {
        const int systemError = errno;
        const unsigned code = mysql_stmt_errno(raw);
        broken_ = broken_ || breaksConnection(code);
        return formatError(code, mysql_stmt_sqlstate(raw), mysql_stmt_error(raw), systemError);
    };
    if (mysql_stmt_prepare(raw, sql.data(), sql.size()) != 0) {
        return stmtError();
    }
    const std::size_t count = mysql_stmt_param_count(raw);
    // The count is known only after preparing. Too few values always fail, as ParamBinds would
    // read past the end of args; surplus ones fail only under Refuse, so 2 placeholders and 3
    // values give "expected 2 arguments, got 3". The connection stays usable.
    if (args.size() < count || (args.size() > count && extra == ExtraArgs::Refuse)) {
        return Error(fmt::format("sql: expected {} arguments, got {}", count, args.size()));
    }
    // Must stay alive until mysql_stmt_execute has read the values through the bound pointers.
    ParamBinds params(args, count, zone_);
    if (count > 0 && mysql_stmt_bind_param(raw, params.binds.data()) != 0) {
        return stmtError();
    }
    if (mysql_stmt_execute(raw) != 0) {
        return stmtError();
    }
    // Null means either a statement without a result set or a failure, which the statement's error
    // number decides.
    ResultGuard meta{mysql_stmt_result_metadata(raw)};
    if (meta.res == nullptr) {
        if (mysql_stmt_errno(raw) != 0) {
            return stmtError();
        }
        if (result != nullptr) {
            result->affectedRows = mysql_stmt_affected_rows(raw);
            result->lastInsertId = mysql_stmt_insert_id(raw);
        }
        return {};
    }
    if (onRow == nullptr || !*onRow) {
        // Closing the statement discards the rows.
        return {};
    }
    const ResultColumns columns = columnsOf(meta.res);
    ResultBinds cols(meta.res);
    if (mysql_stmt_bind_result(raw, cols.binds.data()) != 0) {
        return stmtError();
    }
    for (;;) {
        const int rc = mysql_stmt_fetch(raw);
        if (rc == MYSQL_NO_DATA) {
            break;
        }
        if (rc == 1) {
            return stmtError();
        }
        // Truncation is expected for wide values and is not an error: the row is completed here
        // before its cells are handed over.
        if (rc == MYSQL_DATA_TRUNCATED && !cols.refetchTruncated(raw)) {
            return stmtError();
        }
        cols.fillCells();
        handOver(*onRow, ResultRow(columns, cols.cells.data()));
    }
    return {};
}

}  // namespace base::model
