#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/biz/error.h"

namespace base::model::migrate {

// Splits a script into its statements at each ';' outside quotes ('…', "…", `…`) and comments
// (-- to the end of a line, # to the end of a line, /* … */). Statements come back without their
// ';' and surrounding blanks; pieces holding only comments are dropped. A quote or a comment
// left open is an error. There is no DELIMITER: bodies of routines cannot be written.
biz::Expected<std::vector<std::string>> SplitSqlStatements(std::string_view script);

}  // namespace base::model::migrate
