#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace base::model::migrate {

// Table name → its column names in order.
using TableColumns = std::map<std::string, std::vector<std::string>>;

// The tables and columns that the CREATE TABLE statements among `statements` define (other
// statements are skipped). Names are taken as written, without their backquotes.
TableColumns ColumnsCreatedBy(const std::vector<std::string>& statements);

// The "table.column" names of `want` that `have` lacks, for the tables `have` holds.
std::vector<std::string> MissingColumns(const TableColumns& want, const TableColumns& have);

}  // namespace base::model::migrate
