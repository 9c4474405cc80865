#include "devops/models/account.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include "base/model/mysql/mysql_pool.h"
#include "base/model/persist/persist.h"
#include "devops/models/password.h"

namespace devops::models {
namespace {

// The database's clock comes with the rows: the token's issuing time never depends on the
// host's clock or zone. The account's latest revocation is read in the same statement.
constexpr std::string_view kAccountsNamed =
    "SELECT a.`id`, a.`username`, a.`password`, a.`status`, "
    "(SELECT TIMESTAMPDIFF(SECOND, '1970-01-01 00:00:00', MAX(r.`revoked_at`)) "
    "FROM `t_token_revocation` r WHERE r.`account_id` = a.`id`), UNIX_TIMESTAMP() "
    "FROM `t_account` a WHERE a.`username` = ? ORDER BY a.`id`";
// The same where revocation is off (no t_token_revocation).
constexpr std::string_view kAccountsNamedUnrevoked =
    "SELECT a.`id`, a.`username`, a.`password`, a.`status`, NULL, UNIX_TIMESTAMP() "
    "FROM `t_account` a WHERE a.`username` = ? ORDER BY a.`id`";

template <class T>
bool parse(std::string_view text, T& out) {
    return std::from_chars(text.data(), text.data() + text.size(), out).ec == std::errc{};
}

base::biz::Expected<std::vector<LoginCandidate>> readCandidates(base::model::MysqlPool& db,
                                                                std::string_view sql,
                                                                std::string_view username) {
    std::vector<LoginCandidate> candidates;
    base::biz::Expected<> badRow;
    auto err = db.Query(sql, {std::string(username)}, [&](const base::model::ResultRow& row) {
        LoginCandidate c;
        std::int64_t now = 0;
        if (!parse(row.Cell(0).Text(), c.id) || !parse(row.Cell(5).Text(), now)) {
            badRow = base::biz::Error("t_account.id is not an unsigned integer");
        }
        c.username = std::string(row.Cell(1).Text());
        // A disabled account (status 0) never logs in: it is no candidate at all.
        if (!row.Cell(2).isNull && row.Cell(3).Text() != "0") {
            c.password = std::string(row.Cell(2).Text());
        }
        c.tokenIssuedAt = now;
        if (std::int64_t revoked = 0; !row.Cell(4).isNull && parse(row.Cell(4).Text(), revoked)) {
            c.tokenIssuedAt = std::max(now, revoked + 1);
        }
        candidates.push_back(std::move(c));
    });
    if (err.has_error()) {
        return err.error();
    }
    if (badRow.has_error()) {
        return badRow.error();
    }
    return candidates;
}

}  // namespace

base::biz::Expected<std::vector<LoginCandidate>> LoginCandidates(base::model::MysqlPool& db,
                                                                 std::string_view username) {
    auto candidates = readCandidates(db, kAccountsNamed, username);
    // 1146: no such table (t_token_revocation; revocation is off then).
    if (candidates.has_error() && candidates.error().Message().starts_with("Error 1146 ") &&
        candidates.error().Message().find("t_token_revocation") != std::string::npos) {
        return readCandidates(db, kAccountsNamedUnrevoked, username);
    }
    return candidates;
}

base::biz::Expected<LoginCandidate> MatchLoginAccount(std::vector<LoginCandidate> candidates,
                                                      std::string_view password) {
    bool hashTried = false;
    for (auto& c : candidates) {
        if (!c.password) {
            continue;
        }
        hashTried = hashTried || IsPasswordHash(*c.password);
        if (VerifyPassword(password, *c.password)) {
            return std::move(c);
        }
    }
    if (!hashTried) {
        VerifyNoPassword(password);
    }
    return base::biz::NotFoundError();
}

}  // namespace devops::models
