// Checks the hash chains of t_operation_log in the application database of a server
// configuration:
//   opsconsole-audit verify -e config.yml [--anchors FILE]
// prints "intact: N rows" (exit status 0), or one line per break (exit status 1):
// "broken at id N (writer W): edited|missing before|out of order" for a writer's rows,
// "broken at id N" for the rows without a writer. With --anchors, every chain head the servers
// logged in FILE must still be in the table as logged ("anchor of writer W at seq S (id N):
// missing|changed" otherwise). 2 when the check cannot be run.
#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/config/config.h"
#include "base/ctx/operation_log_anchor.h"
#include "base/ctx/operation_log_chain.h"
#include "base/ctx/operation_log_verifier.h"
#include "base/model/mysql/connect_options.h"
#include "base/model/mysql/mysql_conn.h"
#include "base/model/mysql/mysql_library.h"
#include "base/utils/yml.h"

namespace {

namespace ctx = base::ctx;
using base::model::MysqlConn;
using base::model::ResultRow;
using base::model::SqlValue;

constexpr std::string_view kUsage =
    "usage: opsconsole-audit verify -e config.yml [--anchors FILE]\n";
// The order matters: the columns before chain fill a ChainedRow by position, so there must be
// exactly ctx::kChainedColumns of them. The readers in main take chain at that index and id one
// past it, and the query for writers' rows appends writer and seq at two and three past it.
constexpr std::string_view kChained =
    "time, level, uid, uname, method, path, client_address, description, duration_ms, param, "
    "message, chain, id";
// MySQL's "Unknown column": a table without the writers' columns has only unwritten rows.
constexpr unsigned kUnknownColumn = 1054;

// Returns 2 so that main can report and leave in one statement; status 1 is kept for breaks that
// were found.
int fail(const std::string& message) {
    std::fputs(("opsconsole-audit: " + message + "\n").c_str(), stderr);
    return 2;
}

struct Args {
    std::string config;
    std::string anchors;
};

// Accepts only the verify command, then options in any order; a repeated option keeps its last
// value. An option that ends the line without its value matches no branch and is refused like an
// unknown word.
bool parseArgs(const std::vector<std::string>& args, Args& out) {
    if (args.empty() || args[0] != "verify") {
        return false;
    }
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if ((a == "-e" || a == "--e") && i + 1 < args.size()) {
            out.config = args[++i];
        } else if (a.starts_with("-e=")) {
            // 3 is the length of "-e=", and the 10 below that of "--anchors=": "-e=a.yml" gives
            // "a.yml".
            out.config = a.substr(3);
        } else if (a == "--anchors" && i + 1 < args.size()) {
            out.anchors = args[++i];
        } else if (a.starts_with("--anchors=")) {
            out.anchors = a.substr(10);
        } else {
            return false;
        }
    }
    return !out.config.empty();
}

ctx::ChainedRow chainedRow(const ResultRow& row) {
    ctx::ChainedRow chained;
    for (std::size_t i = 0; i < ctx::kChainedColumns; ++i) {
        const auto& cell = row.Cell(i);
        // A NULL cell is skipped, so its entry keeps its initial value instead of being set from
        // text.
        if (!cell.isNull) {
            chained[i] = cell.Text();
        }
    }
    return chained;
}

// std::stoull throws on text that does not begin with a number, an empty one included, so a cell
// that may be NULL has to be tested first, as main does for seq.
std::uint64_t number(std::string_view text) { return std::stoull(std::string(text)); }

// The lines of the anchors that the table no longer holds as logged.
base::biz::Expected<std::vector<std::string>> checkAnchors(MysqlConn& conn,
                                                           const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return base::biz::Error("cannot read " + file);
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<std::string> lines;
    for (const auto& a : ctx::ParseAnchors(text.str())) {
        // Two flags, because a row that is gone and a row that differs are reported differently.
        // For an anchor with id 52, no row at its writer and seq gives "missing", and a row there
        // with id 53 gives "changed".
        bool found = false;
        bool same = false;
        auto err = conn.Query("SELECT id, chain FROM t_operation_log WHERE writer = ? AND seq = ?",
                              {SqlValue(a.Writer), SqlValue(a.Seq)}, [&](const ResultRow& r) {
                                  found = true;
                                  // An anchor with id 0 is compared by its chain value alone; any
                                  // other must match in both id and chain.
                                  same = (a.Id == 0 || number(r.Cell(0).Text()) == a.Id) &&
                                         r.Cell(1).Text() == a.Link;
                              });
        // A query that fails ends the whole check, so a database error is never counted as a
        // missing anchor.
        if (err.has_error()) {
            return err.error();
        }
        if (!found || !same) {
            lines.push_back(fmt::format("anchor of writer {} at seq {} (id {}): {}", a.Writer,
                                        a.Seq, a.Id, found ? "changed" : "missing"));
        }
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    Args args;
    if (!parseArgs(std::vector<std::string>(argv + 1, argv + argc), args)) {
        std::fputs(kUsage.data(), stderr);
        return 2;
    }

    base::config::Config config;
    if (auto err = base::utils::LoadYml(args.config, config); err.has_error()) {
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
    // Without a server section a default Server supplies the keys; whether a key was needed at all
    // is known only once the rows are read.
    const base::config::Server server = config.Server.value_or(base::config::Server{});
    ctx::OperationLogVerifier verifier(ctx::ChainKey(server.AuditKey, server.SecretKey));

    // The rows without a writer in id order, then each writer's rows by number.
    auto err = (*conn)->Query(
        fmt::format("SELECT {} FROM t_operation_log WHERE writer IS NULL ORDER BY id", kChained),
        {}, [&](const ResultRow& row) {
            verifier.AddUnwritten(number(row.Cell(ctx::kChainedColumns + 1).Text()),
                                  chainedRow(row), row.Cell(ctx::kChainedColumns).Text());
        });
    // The unknown column makes the first query fail before it gives any row, so reading the whole
    // table here adds no row twice. Every row then counts as unwritten, and the query for writers'
    // rows is not run.
    if (err.has_error() && err.error().Code() == kUnknownColumn) {
        err = (*conn)->Query(fmt::format("SELECT {} FROM t_operation_log ORDER BY id", kChained),
                             {}, [&](const ResultRow& row) {
                                 verifier.AddUnwritten(
                                     number(row.Cell(ctx::kChainedColumns + 1).Text()),
                                     chainedRow(row), row.Cell(ctx::kChainedColumns).Text());
                             });
    } else if (!err.has_error()) {
        // The sort brings each writer's rows together in seq order, with id deciding between equal
        // numbers. MySQL sorts NULL first, so rows without a seq lead their writer's rows, and
        // they are passed on as 0.
        err = (*conn)->Query(
            fmt::format("SELECT {}, writer, seq FROM t_operation_log WHERE writer IS NOT NULL "
                        "ORDER BY writer, seq, id",
                        kChained),
            {}, [&](const ResultRow& row) {
                const std::size_t n = ctx::kChainedColumns;
                verifier.AddWritten(number(row.Cell(n + 1).Text()), row.Cell(n + 2).Text(),
                                    row.Cell(n + 3).isNull ? 0 : number(row.Cell(n + 3).Text()),
                                    chainedRow(row), row.Cell(n).Text());
            });
    }
    // Covers whichever query ran last: the first one, the fallback or the one for writers' rows.
    if (err.has_error()) {
        return fail(err.error().Message());
    }
    // Asked after all rows are in, since it depends on them, and before the faults are read, so a
    // missing key ends with status 2 rather than a verdict.
    if (verifier.NeedsKey()) {
        return fail(
            "rows carry a writer, and the configuration has neither server.audit-key nor "
            "server.secret-key to check them with");
    }

    std::vector<std::string> lines;
    for (const auto& fault : verifier.Faults()) {
        lines.push_back(ctx::FaultLine(fault));
    }
    // The anchor query names writer and seq, so on a table without those columns it fails and the
    // run ends with status 2.
    if (!args.anchors.empty()) {
        auto anchorLines = checkAnchors(**conn, args.anchors);
        if (anchorLines.has_error()) {
            return fail(anchorLines.error().Message());
        }
        lines.insert(lines.end(), anchorLines->begin(), anchorLines->end());
    }
    // Chain faults and anchor lines share one list, so either kind gives status 1, and "intact" is
    // printed only when both are absent.
    if (!lines.empty()) {
        for (const auto& line : lines) {
            std::printf("%s\n", line.c_str());
        }
        return 1;
    }
    std::printf("intact: %llu rows\n", static_cast<unsigned long long>(verifier.Rows()));
    return 0;
}
