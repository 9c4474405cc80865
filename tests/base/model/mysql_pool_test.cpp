/*
 * Runs one statement through a pool opened on the shared test server and checks the text of its
 * first cell.
 */
#include "base/model/mysql_pool.h"

#include <gtest/gtest.h>

#include <string>

#include "support/mariadb_server.h"

namespace {

using base::model::MysqlPool;
using base::model::ResultRow;

std::string firstCell(MysqlPool& pool, const std::string& sql) {
    std::string out;
    // Each row overwrites `out`, so the last row wins and a result without rows leaves it empty.
    auto err =
        pool.Query(sql, [&](const ResultRow& row) { out = std::string(row.Cell(0).Text()); });
    EXPECT_FALSE(err) << err->Message();
    return out;
}

TEST(MysqlPool, AnswersVersion) {
    auto pool = tests::support::OpenAppDb(tests::support::SharedMariaDb().MysqlConfig());
    EXPECT_NE(firstCell(*pool, "SELECT VERSION()").find("MariaDB"), std::string::npos);
}

}  // namespace
