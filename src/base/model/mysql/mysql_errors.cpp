/*
 * Sorts MySQL error numbers into the general error kinds of biz, and answers yes-or-no questions
 * about single numbers. The switch takes both server numbers (ER_) and client library numbers
 * (CR_) and depends on nothing but its arguments. The predicates compare the raw Code() of an
 * error rather than its kind, so they can tell apart errors that share one kind.
 */
#include "base/model/mysql/mysql_errors.h"

#include <errmsg.h>
#include <mysqld_error.h>

#include <cerrno>

namespace base::model {

using biz::ErrorCode;

ErrorCode MysqlErrorKind(unsigned code, int systemError) {
    switch (code) {
        case ER_NO_SUCH_TABLE:
        case ER_BAD_DB_ERROR:
        case ER_UNKNOWN_SYSTEM_VARIABLE:
            return ErrorCode::NotFound;
        case ER_LOCK_WAIT_TIMEOUT:
        case ER_STATEMENT_TIMEOUT:
            return ErrorCode::Timeout;
        case ER_CON_COUNT_ERROR:
        case ER_OUT_OF_RESOURCES:
        case ER_TOO_MANY_USER_CONNECTIONS:
        case ER_USER_LIMIT_REACHED:
            return ErrorCode::Exhausted;
        case ER_ACCESS_DENIED_ERROR:
        case ER_DBACCESS_DENIED_ERROR:
        case ER_TABLEACCESS_DENIED_ERROR:
        case ER_COLUMNACCESS_DENIED_ERROR:
        case ER_SPECIFIC_ACCESS_DENIED_ERROR:
        case ER_ACCESS_DENIED_NO_PASSWORD_ERROR:
        case ER_HOST_NOT_PRIVILEGED:
        case ER_HOST_IS_BLOCKED:
            return ErrorCode::Denied;
        case ER_PARSE_ERROR:
        case ER_EMPTY_QUERY:
        case ER_DATA_TOO_LONG:
        case ER_WRONG_VALUE_COUNT_ON_ROW:
            return ErrorCode::Invalid;
        case CR_CONNECTION_ERROR:
        case CR_CONN_HOST_ERROR:
        case CR_UNKNOWN_HOST:
        case CR_SERVER_GONE_ERROR:
        case CR_SERVER_LOST:
        case CR_SERVER_LOST_EXTENDED:
            // Only these client-side codes look at systemError. A socket read that hits its time
            // limit leaves EAGAIN, so it counts as a timeout just like ETIMEDOUT; 0 gives
            // Unavailable.
            return systemError == ETIMEDOUT || systemError == EAGAIN ? ErrorCode::Timeout
                                                                     : ErrorCode::Unavailable;
        case ER_CONNECTION_KILLED:
        case ER_SERVER_SHUTDOWN:
        case ER_NORMAL_SHUTDOWN:
            return ErrorCode::Unavailable;
        default:
            // A deadlock has no case above and ends here as Other; IsConflict is the way to
            // recognise it.
            return ErrorCode::Other;
    }
}

bool IsNoSuchTable(const biz::Error& err) { return err.Code() == ER_NO_SUCH_TABLE; }

bool IsConflict(const biz::Error& err) { return err.Code() == ER_LOCK_DEADLOCK; }

// Narrower than the kind Timeout, which also covers a lock wait that ran out.
bool IsStatementTimeout(const biz::Error& err) { return err.Code() == ER_STATEMENT_TIMEOUT; }

bool IsUnknownVariable(const biz::Error& err) { return err.Code() == ER_UNKNOWN_SYSTEM_VARIABLE; }

}  // namespace base::model
