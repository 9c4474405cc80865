#pragma once

#include "base/biz/error.h"

namespace base::model {

// The kind of a MySQL client or server error number. systemError is the errno the client
// library left after a failed connection or read (0 when unknown): a connection that ran out
// of time is a Timeout, one refused or lost is Unavailable.
biz::ErrorCode MysqlErrorKind(unsigned code, int systemError);

// 1146: the statement names a table the database does not have.
bool IsNoSuchTable(const biz::Error& err);
// 1213: a deadlock, which is how a Galera node reports losing certification to a concurrent
// write on another node; the transaction may run again.
bool IsConflict(const biz::Error& err);
// 1969: the statement ran longer than max_statement_time allows.
bool IsStatementTimeout(const biz::Error& err);
// 1193: the server has no such system variable (a MySQL server asked for a MariaDB one).
bool IsUnknownVariable(const biz::Error& err);

}  // namespace base::model
