#pragma once

#include <string>
#include <string_view>

namespace base::utils {

// The snake_case form of a record or field name, as tables and columns are named: common
// initialisms become one word first (UserID -> user_id, HTTPServer -> http_server), then
// every capital starts a new word except inside a run of capitals, whose last capital starts
// a word when a lower-case letter follows (ABCDef -> abc_def). Other characters are kept.
std::string SnakeCase(std::string_view name);

}  // namespace base::utils
