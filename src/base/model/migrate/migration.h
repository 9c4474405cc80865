#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/biz/error.h"

namespace base::model::migrate {

// One numbered change of the schema, read from a file "NNNN_name.sql": its statements, a line
// "-- down", then the statements that undo it.
struct Migration {
    int version = 0;       // NNNN
    std::string name;      // the file name's rest, without ".sql"
    std::string checksum;  // hex SHA-256 of the whole file
    std::vector<std::string> up;
    std::vector<std::string> down;

    // "0007_name.sql"
    std::string FileName() const;
    // "0007_name"
    std::string Label() const;
};

// Reads one migration file; the error names the file and what is wrong with it.
biz::Expected<Migration> ParseMigration(std::string_view fileName, std::string_view text);

// The text before the line "-- down" (all of it when there is none).
std::string_view UpPart(std::string_view text);

// Sorts by version; two files with one version are an error. Gaps are allowed.
biz::Expected<std::vector<Migration>> SortMigrations(std::vector<Migration> migrations);

}  // namespace base::model::migrate
