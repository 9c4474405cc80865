/*
 * Reads the accounts stored under a user name and finds the one a password opens. LoginCandidates
 * runs the statement and turns its rows into candidates; MatchLoginAccount then checks them in
 * that order without touching the database. A row that cannot log in stays in the list without a
 * password, and the check passes over it.
 */
#include "devops/models/account.h"

#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include "base/model/mysql/mysql_pool.h"
#include "base/model/persist/persist.h"
#include "devops/models/password.h"

namespace devops::models {
namespace {

constexpr std::string_view kAccountsNamed =
    "SELECT `t_account`.`id`, `t_account`.`username`, `t_account`.`password`, "
    "`t_account`.`status` FROM `t_account` "
    "WHERE `t_account`.`username` = ? ORDER BY `t_account`.`id`";

}  // namespace

base::biz::Expected<std::vector<LoginCandidate>> LoginCandidates(base::model::MysqlPool& db,
                                                                 std::string_view username) {
    std::vector<LoginCandidate> candidates;
    // The row callback returns nothing, so a bad id is noted here and fails the whole call once
    // the query ends, even if other rows were sound.
    base::biz::Expected<> badRow;
    auto err =
        db.Query(kAccountsNamed, {std::string(username)}, [&](const base::model::ResultRow& row) {
            LoginCandidate c;
            std::string_view id = row.Cell(0).Text();
            if (std::from_chars(id.data(), id.data() + id.size(), c.id).ec != std::errc{}) {
                badRow = base::biz::Error("t_account.id is not an unsigned integer");
            }
            c.username = std::string(row.Cell(1).Text());
            // A disabled account (status 0) never logs in: it is no candidate at all.
            if (!row.Cell(2).isNull && row.Cell(3).Text() != "0") {
                c.password = std::string(row.Cell(2).Text());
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

base::biz::Expected<Account> MatchLoginAccount(std::vector<LoginCandidate> candidates,
                                               std::string_view password) {
    bool hashTried = false;
    for (auto& c : candidates) {
        if (!c.password) {
            continue;
        }
        hashTried = hashTried || IsPasswordHash(*c.password);
        if (VerifyPassword(password, *c.password)) {
            // Status is not carried over: it keeps its default 0, whatever the row held.
            Account out;
            out.Id = c.id;
            out.Username = std::move(c.username);
            out.Password = std::move(*c.password);
            return out;
        }
    }
    // With no rows, only disabled ones, or just a plain-text password that did not match, no hash
    // was checked, so VerifyNoPassword spends that time instead.
    if (!hashTried) {
        VerifyNoPassword(password);
    }
    return base::biz::NotFoundError();
}

}  // namespace devops::models
