/*
 * Reads what a login needs from the database and picks the account whose stored password verifies.
 * LoginReadOf finds out how the reads have to be made, LookUpLogin fetches candidates and failure
 * counts in one statement, and MatchLoginAccount then works on the candidates alone, without the
 * database. The statement's columns are read by index and its marks filled by position, so
 * lookupSql and readLookup have to change together.
 */
#include "devops/models/account.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include "base/model/mysql/missing_table.h"
#include "base/model/mysql/mysql_errors.h"
#include "base/model/mysql/mysql_pool.h"
#include "base/model/persist/persist.h"
#include "devops/models/password.h"

namespace devops::models {
namespace {

// The database's clock comes with the rows: the token's issuing time never depends on the
// host's clock or zone. The account's latest revocation and the failure counts are read in
// the same statement; the derived row makes the counts come without any account too.
std::string lookupSql(bool withRevocations, bool withCounts, LoginRead read) {
    // One failure count as a subquery with two marks, the name and then the window in seconds.
    // Without counts a literal 0 takes its place, so the columns after it keep their indexes.
    const auto count = [&](std::string_view scope) {
        if (!withCounts) {
            return std::string("0");
        }
        return "(SELECT f.`failures` FROM `t_login_failure` f WHERE f.`scope` = '" +
               std::string(scope) +
               "' AND f.`name` = ? AND f.`window_start` > UTC_TIMESTAMP() - INTERVAL ? SECOND)";
    };
    // SET STATEMENT holds for this one statement, so the pooled connection does not keep the
    // setting for its next user.
    return std::string(read == LoginRead::AfterClusterWrites
                           ? "SET STATEMENT wsrep_sync_wait = 1 FOR "
                           : "") +
           "SELECT a.`id`, a.`username`, a.`password`, a.`status`, " +
           (withRevocations
                ? "(SELECT TIMESTAMPDIFF(SECOND, '1970-01-01 00:00:00', MAX(r.`revoked_at`)) "
                  "FROM `t_token_revocation` r WHERE r.`account_id` = a.`id`)"
                : "NULL") +
           ", g.`db_now`, g.`f_address`, g.`f_pair`, g.`f_user` FROM (SELECT UNIX_TIMESTAMP() AS "
           "`db_now`, " +
           count("address") + " AS `f_address`, " + count("user-address") + " AS `f_pair`, " +
           count("user") +
           " AS `f_user`) g LEFT JOIN `t_account` a ON a.`username` = ? ORDER BY a.`id`";
}

// False when text does not begin with a number or the number does not fit T; out then keeps the
// value the caller gave it.
template <class T>
bool parse(std::string_view text, T& out) {
    return std::from_chars(text.data(), text.data() + text.size(), out).ec == std::errc{};
}

// NULL means that no failure row lies within the window, which counts as 0.
std::int64_t countOf(const base::model::ResultRow& row, int column) {
    std::int64_t n = 0;
    if (!row.Cell(column).isNull) {
        parse(row.Cell(column).Text(), n);
    }
    return n;
}

base::biz::Expected<LoginLookup> readLookup(base::model::MysqlPool& db, bool withRevocations,
                                            std::string_view username,
                                            const LoginFailureKeys* counted,
                                            std::int64_t windowSeconds, LoginRead read) {
    std::vector<base::model::SqlValue> args;
    // In the order of the marks: name and window for address, pair and user, then the username of
    // the join, seven values in all. Without counts the username is the only one.
    if (counted != nullptr) {
        args = {counted->Address, windowSeconds, counted->Pair,
                windowSeconds,    counted->User, windowSeconds};
    }
    args.emplace_back(std::string(username));
    LoginLookup lookup;
    base::biz::Expected<> badRow;
    auto err =
        db.Query(lookupSql(withRevocations, counted != nullptr, read), args,
                 [&](const base::model::ResultRow& row) {
                     // Taken before the account is looked at, because an unknown name still gives
                     // one row that carries the counts. Several accounts repeat the same three
                     // values.
                     lookup.Failures = {countOf(row, 6), countOf(row, 7), countOf(row, 8)};
                     if (row.Cell(0).isNull) {
                         return;  // no account has the name
                     }
                     LoginCandidate c;
                     std::int64_t now = 0;
                     // The error is kept aside and returned after the query in place of the whole
                     // lookup, so a candidate without a readable id never reaches the caller.
                     if (!parse(row.Cell(0).Text(), c.id) || !parse(row.Cell(5).Text(), now)) {
                         badRow = base::biz::Error("t_account.id is not an unsigned integer");
                     }
                     c.username = std::string(row.Cell(1).Text());
                     // A disabled account (status 0) never logs in: it is no candidate.
                     if (!row.Cell(2).isNull && row.Cell(3).Text() != "0") {
                         c.password = std::string(row.Cell(2).Text());
                     }
                     c.tokenIssuedAt = now;
                     if (std::int64_t revoked = 0;
                         !row.Cell(4).isNull && parse(row.Cell(4).Text(), revoked)) {
                         // With now 100, a revocation at 100 gives 101, while one at 90 leaves
                         // 100.
                         c.tokenIssuedAt = std::max(now, revoked + 1);
                     }
                     lookup.Candidates.push_back(std::move(c));
                 });
    if (err.has_error()) {
        return err.error();
    }
    if (badRow.has_error()) {
        return badRow.error();
    }
    return lookup;
}

}  // namespace

base::biz::Expected<LoginRead> LoginReadOf(base::model::MysqlPool& db) {
    bool galera = false;
    // Both spellings of an enabled switch are accepted; any other value leaves the read local.
    auto err = db.Query("SELECT @@wsrep_on", [&](const base::model::ResultRow& row) {
        galera = row.Cell(0).Text() == "1" || row.Cell(0).Text() == "ON";
    });
    // A MySQL server, no Galera.
    if (err.has_error() && base::model::IsUnknownVariable(err.error())) {
        return LoginRead::Local;
    }
    if (err.has_error()) {
        return err.error();
    }
    return galera ? LoginRead::AfterClusterWrites : LoginRead::Local;
}

base::biz::Expected<LoginLookup> LookUpLogin(base::model::MysqlPool& db, std::string_view username,
                                             const LoginFailureKeys* counted,
                                             std::int64_t windowSeconds, LoginRead read) {
    // Tries with revocations first. Only an error that names the missing revocation table leads to
    // the second read; a missing failure table goes back to the caller as an error.
    auto lookup = readLookup(db, true, username, counted, windowSeconds, read);
    // Without t_token_revocation revocation is off: no revocation to read.
    if (lookup.has_error() &&
        base::model::IsMissingTable(db, lookup.error(), "t_token_revocation")) {
        return readLookup(db, false, username, counted, windowSeconds, read);
    }
    return lookup;
}

base::biz::Expected<LoginCandidate> MatchLoginAccount(std::vector<LoginCandidate> candidates,
                                                      std::string_view password) {
    bool hashTried = false;
    for (auto& c : candidates) {
        if (!c.password) {
            continue;
        }
        // Remembers whether any candidate cost a real hash computation. A password stored as typed
        // does not count, as comparing it is much cheaper.
        hashTried = hashTried || IsPasswordHash(*c.password);
        if (VerifyPassword(password, *c.password)) {
            return std::move(c);
        }
    }
    // No hash was checked, as with an unknown name or only disabled accounts, so the time of one
    // is spent here before the same not-found error.
    if (!hashTried) {
        VerifyNoPassword(password);
    }
    return base::biz::NotFoundError();
}

}  // namespace devops::models
