/*
 * Turns a filter into one SELECT over t_operation_log and has GetPageBySql run it for the wanted
 * page. The SQL text and the argument list grow side by side, one condition per present field, so
 * placeholders and values stay in step. With no field set the statement has no WHERE at all.
 */
#include "devops/models/operation_log.h"

#include <vector>

#include "base/model/persist.h"
#include "devops/controllers/vo/operation_log_vo.h"

namespace devops::models {
namespace {

using base::model::SqlValue;

constexpr std::string_view kList =
    "SELECT id, time, level, uid, uname, method, path, client_address, description, "
    "duration_ms, param, message FROM t_operation_log";

// A LIKE pattern that matches text anywhere, its wildcards taken literally.
std::string containing(std::string_view text) {
    // For example, 50%_a becomes %50\%\_a%, where only the outer percent signs are wildcards. The
    // backslash is escaped as well, or it would swallow the character after it.
    std::string pattern = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern + "%";
}

}  // namespace

base::model::PageResult ListOperationLog(const OperationLogFilter& f,
                                         const base::model::PageParam& page) {
    std::string sql(kList);
    std::vector<SqlValue> args;
    bool first = true;
    auto where = [&](std::string_view condition) {
        sql += first ? " WHERE " : " AND ";
        sql += condition;
        first = false;
    };
    if (f.Username) {
        where("uname = ?");
        args.emplace_back(*f.Username);
    }
    if (f.Path) {
        where("path = ?");
        args.emplace_back(*f.Path);
    }
    if (f.Level) {
        where("level = ?");
        args.emplace_back(*f.Level);
    }
    // The parentheses keep the OR group whole, because AND binds tighter in SQL. Three
    // placeholders need three copies of the pattern.
    if (f.Text) {
        where("(description LIKE ? OR param LIKE ? OR message LIKE ?)");
        std::string pattern = containing(*f.Text);
        args.emplace_back(pattern);
        args.emplace_back(pattern);
        args.emplace_back(pattern);
    }
    if (f.From) {
        where("time >= ?");
        args.emplace_back(*f.From);
    }
    if (f.To) {
        where("time <= ?");
        args.emplace_back(*f.To);
    }
    sql += " ORDER BY id DESC";
    std::vector<devops::controllers::vo::OperationLogVO> rows;
    return base::model::GetPageBySql(sql, page, rows, args);
}

}  // namespace devops::models
