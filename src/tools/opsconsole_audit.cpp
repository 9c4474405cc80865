// Checks the hash chain of t_operation_log in the application database of a server
// configuration:
//   opsconsole-audit verify -e config.yml
// prints "intact: N rows" (exit status 0), or "broken at id N" for the first row whose chain
// does not follow from the row before it (exit status 1); 2 when the check cannot be run.
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/config/config.h"
#include "base/ctx/operation_log_chain.h"
#include "base/model/mysql/connect_options.h"
#include "base/model/mysql/mysql_conn.h"
#include "base/model/mysql/mysql_library.h"
#include "base/utils/yml.h"

namespace {

// Made from a literal, so data() is NUL-terminated as fputs needs.
constexpr std::string_view kUsage = "usage: opsconsole-audit verify -e config.yml\n";

// Returns the status for a check that could not be run, for main to return in turn; 1 stays
// reserved for a broken chain.
int fail(const std::string& message) {
    std::fputs(("opsconsole-audit: " + message + "\n").c_str(), stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string configPath;
    if (args.size() == 3 && args[0] == "verify" && (args[1] == "-e" || args[1] == "--e")) {
        configPath = args[2];
    } else if (args.size() == 2 && args[0] == "verify" && args[1].starts_with("-e=")) {
        // Drops the three characters "-e=": "-e=config.yml" gives "config.yml".
        configPath = args[1].substr(3);
    } else {
        std::fputs(kUsage.data(), stderr);
        return 2;
    }

    base::config::Config config;
    if (auto err = base::utils::LoadYml(configPath, config); err.has_error()) {
        return fail(err.error().Message());
    }
    if (!config.Mysql) {
        return fail("the configuration has no mysql section");
    }
    base::model::ConnectOptions options;
    if (auto err = base::model::MysqlOptionsFromConfig(*config.Mysql, options); err.has_error()) {
        return fail(err.error().Message());
    }
    base::model::InitMysqlLibrary();
    auto conn = base::model::MysqlConn::Connect(options);
    if (conn.has_error()) {
        return fail(conn.error().Message());
    }

    // The state the row callback carries along: the stored chain value of the last matching row,
    // the number of matching rows, and the id of the first mismatch.
    std::string previous;
    std::uint64_t rows = 0;
    std::optional<std::string> brokenAt;
    // The callback reads cells by position, so the hashed columns must come first, in the order
    // they were chained, followed by chain and then id. ORDER BY id matters as much, since each
    // row is checked against the one before it.
    auto err = (*conn)->Query(
        "SELECT time, level, uid, uname, method, path, client_address, description, duration_ms, "
        "param, message, chain, id FROM t_operation_log ORDER BY id",
        {}, [&](const base::model::ResultRow& row) {
            if (brokenAt) {
                return;  // the rest is read and dropped
            }
            base::ctx::ChainedRow chained;
            for (std::size_t i = 0; i < base::ctx::kChainedColumns; ++i) {
                const auto& cell = row.Cell(i);
                // A NULL cell leaves its element at the initial value instead of setting it to a
                // text.
                if (!cell.isNull) {
                    chained[i] = cell.Text();
                }
            }
            std::string_view stored = row.Cell(base::ctx::kChainedColumns).Text();
            // Recomputes the value from the previous row's chain and this row's columns. With ids
            // 1, 2, 3 and row 2 altered, row 1 matches, row 2 is reported and row 3 is skipped;
            // with row 2 deleted, row 3 no longer follows from row 1 and is the one reported.
            if (base::ctx::NextChain(previous, chained) != stored) {
                brokenAt = std::string(row.Cell(base::ctx::kChainedColumns + 1).Text());
                return;
            }
            // Copied into a string of its own, because the next call needs it after this row is
            // gone.
            previous = std::string(stored);
            ++rows;
        });
    // Checked before any verdict, so that a read that failed midway is not reported as intact.
    if (err.has_error()) {
        return fail(err.error().Message());
    }
    if (brokenAt) {
        std::printf("broken at id %s\n", brokenAt->c_str());
        return 1;
    }
    // Reached only when no row mismatched, so rows is the number of rows read; an empty table
    // gives "intact: 0 rows".
    std::printf("intact: %llu rows\n", static_cast<unsigned long long>(rows));
    return 0;
}
