#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/config/cmd_config.h"
#include "base/config/config_check.h"
#include "base/ctx/operation_log_chain.h"
#include "base/ctx/operation_log_table.h"
#include "base/ctx/pipeline.h"
#include "base/ctx/request_metrics_handler.h"
#include "base/ctx/revocation_refresher.h"
#include "base/ctx/token_revocations.h"
#include "base/global/global.h"
#include "base/metrics/address_allow_list.h"
#include "base/metrics/metrics_route.h"
#include "base/metrics/process_metrics.h"
#include "base/metrics/registry.h"
#include "base/metrics/request_metrics.h"
#include "base/model/migrate/app_migrations.h"
#include "base/model/mysql/connect_options.h"
#include "base/model/mysql/mysql_library.h"
#include "base/starter/allocator_settings.h"
#include "base/starter/health_check.h"
#include "base/starter/open_mysql.h"
#include "base/starter/schema_check.h"
#include "base/starter/stop_signals.h"
#include "base/starter/web_server.h"
#include "base/utils/yml.h"
#include "devops/initialize/console_services.h"
#include "devops/initialize/router.h"

namespace {

namespace config = base::config;

// Configuration failures come before the loggers: a bare line on standard error.
[[noreturn]] void stop(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
    std::exit(2);
}

// Host keys are checked against server.known-hosts; without a readable file every SSH
// connection is refused, which the operator should learn at start rather than per request.
void warnAboutKnownHosts(const config::Server& server) {
    if (server.KnownHosts.empty() && server.HostKeys == "database") {
        return;  // approvals in t_host_key are the only source then
    }
    if (server.KnownHosts.empty()) {
        base::global::Log().Error("server.known-hosts未配置: 每个SSH连接都将无法通过主机密钥校验");
    } else if (::access(server.KnownHosts.c_str(), R_OK) != 0) {
        base::global::Log().Error(
            fmt::format("server.known-hosts [{}] 无法读取: 每个SSH连接都将无法通过主机密钥校验",
                        server.KnownHosts));
    }
}

// The families of the application pool and the operation log's queue.
void addServerCollectors(base::metrics::Registry& registry, const base::model::MysqlPool& appDb,
                         std::shared_ptr<const base::ctx::OperationLogTable> operationLogTable) {
    registry.Add([&appDb](base::metrics::ExpositionWriter& out) {
        const auto stats = appDb.Stats();
        out.Family("opsconsole_app_pool_connections", "gauge",
                   "Connections of the application database's pool, open and busy.");
        out.Sample("opsconsole_app_pool_connections", {{"state", "open"}}, stats.open);
        out.Sample("opsconsole_app_pool_connections", {{"state", "busy"}}, stats.open - stats.idle);
        out.Family("opsconsole_app_pool_waits_total", "counter",
                   "Statements that waited for a free connection of the application pool.");
        out.Sample("opsconsole_app_pool_waits_total", {}, stats.waitCount);
        out.Family("opsconsole_app_pool_wait_timeouts_total", "counter",
                   "Statements that found no free connection of the application pool in time.");
        out.Sample("opsconsole_app_pool_wait_timeouts_total", {}, stats.waitTimeouts);
    });
    if (operationLogTable) {
        registry.Add([table = std::move(operationLogTable)](base::metrics::ExpositionWriter& out) {
            out.Family("opsconsole_oplog_queue_length", "gauge",
                       "Operation-log entries waiting for t_operation_log.");
            out.Sample("opsconsole_oplog_queue_length", {},
                       static_cast<std::uint64_t>(table->Queued()));
            out.Family("opsconsole_oplog_dropped_total", "counter",
                       "Operation-log entries dropped from t_operation_log (queue full).");
            out.Sample("opsconsole_oplog_dropped_total", {}, table->Dropped());
            out.Family("opsconsole_oplog_spool_bytes", "gauge",
                       "Bytes of operation-log entries in the spool file, waiting for the table.");
            out.Sample("opsconsole_oplog_spool_bytes", {}, table->SpooledBytes());
        });
    }
}

}  // namespace

int main(int argc, char** argv) {
    base::starter::KeepLargeBuffersOutOfArenas();
    // A peer that closes its socket (browser, database, SSH server) must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // SIGTERM and SIGINT start the orderly stop (RunWebServer takes them with sigwait): blocked
    // before any thread starts, so that none of them takes one.
    base::starter::BlockStopSignals();

    // 1-2. The command line names the configuration file, made absolute.
    auto parsed = config::ParseCmdLine(std::vector<std::string>(argv, argv + argc));
    if (auto* exit = std::get_if<config::CmdExit>(&parsed)) {
        std::fputs(exit->output.c_str(), exit->status == 0 ? stdout : stderr);
        return exit->status;
    }
    config::SetStartConfigParam(std::get<config::CmdConfigParam>(parsed));
    const std::string& path = config::StartConfigParam().ConfigFilePath;

    // 3. The configuration, read once.
    auto conf = std::make_shared<config::Config>();
    if (auto err = base::utils::LoadYml(path, *conf); err.has_error()) {
        stop(fmt::format("读取配置文件[{}]失败: {}", path, err.error().Message()));
    }
    if (auto err = config::CheckConfig(*conf); err.has_error()) {
        stop(fmt::format("读取配置文件[{}]失败: {}", path, err.error().Message()));
    }
    std::optional<base::metrics::AddressAllowList> metricsAllow;
    if (conf->Server->Metrics) {
        auto allow = base::metrics::AddressAllowList::Parse(conf->Server->MetricsAllow);
        if (allow.has_error()) {
            stop(fmt::format("读取配置文件[{}]失败: server.metrics-allow: {}", path,
                             allow.error().Message()));
        }
        metricsAllow = std::move(*allow);
    }
    config::SetConf(conf);

    // 4. The loggers need no set-up; the request pipeline gets its handlers, the operation log
    // with its table writer (started once the database is open).
    std::shared_ptr<base::ctx::OperationLogTable> operationLogTable;
    base::model::ConnectOptions appDb;
    if (conf->Mysql && !base::model::MysqlOptionsFromConfig(*conf->Mysql, appDb).has_error()) {
        base::ctx::OperationLogChain chain;
        chain.Key = base::ctx::ChainKey(conf->Server->AuditKey, conf->Server->SecretKey);
        chain.Writer = conf->Server->InstanceNameOrDefault();
        chain.AnchorInterval = conf->Server->AuditAnchorInterval;
        chain.SpoolPath = conf->Server->OplogSpool;
        chain.SpoolLimit = static_cast<std::uint64_t>(conf->Server->OplogSpoolLimit);
        operationLogTable = std::make_shared<base::ctx::OperationLogTable>(
            appDb,
            static_cast<std::size_t>(std::max<std::int64_t>(conf->Server->OplogQueueLimit, 1)),
            std::move(chain));
    }
    // The permission check refuses revoked tokens once the refresher (below) has read the table.
    auto revocations = std::make_shared<base::ctx::TokenRevocations>();
    base::ctx::Pipeline pipeline =
        base::ctx::Pipeline::ForServer(conf->Server->TokenKey, operationLogTable, revocations);
    auto metrics = std::make_shared<base::metrics::Registry>();
    if (metricsAllow) {
        auto requests = std::make_shared<base::metrics::RequestMetrics>();
        pipeline.WithAfter(std::make_shared<base::ctx::RequestMetricsHandler>(requests));
        metrics->Add([requests](base::metrics::ExpositionWriter& out) { requests->Write(out); });
        metrics->Add(base::metrics::WriteProcessMetrics);
    }
    warnAboutKnownHosts(*conf->Server);

    // 5. The application database.
    const config::Server& server = *conf->Server;
    base::model::InitMysqlLibrary();
    base::global::SetDb(base::starter::OpenMysql(conf->Mysql));
    // Its schema as this release expects it, before anything reads a table.
    auto migrations = base::model::migrate::AppMigrations();
    if (migrations.has_error()) {
        base::global::Log().Panic(migrations.error().Message());
    }
    base::starter::CheckSchema(base::global::Db(), std::move(*migrations),
                               server.MigrateOnStart ? base::starter::PendingMigrations::Apply
                                                     : base::starter::PendingMigrations::Refuse);
    if (operationLogTable) {
        operationLogTable->Start();
    }
    // 6. The services of the endpoints over the application database, then the router.
    devops::initialize::ConsoleServices services(
        base::global::Db(), server, conf->Dbs.value_or(config::Dbs{}), std::move(pipeline));
    // With server.asset-access: grants, the grants are read before the first request.
    services.StartAccess();
    // Declared after the services, so that its thread, which ends their terminals, stops
    // before they go. Each read also ends the terminals whose account was refused since.
    base::ctx::RevocationRefresher revocationRefresher(base::global::Db(), revocations);
    // Every 2 s: tokens refused since, and rows of machines and databases changed since, through
    // any instance.
    revocationRefresher.Start([&] {
        services.EndRefusedTerminals(*revocations);
        services.DropChangedRows();
        services.RetryFailedRecords();
    });
    std::unique_ptr<base::webx::Engine> router;
    if (metricsAllow) {
        addServerCollectors(*metrics, base::global::Db(), operationLogTable);
        metrics->Add(
            [&services](base::metrics::ExpositionWriter& out) { services.WriteMetrics(out); });
    }
    try {
        router = devops::initialize::InitRouter(
            services.Services(),
            metricsAllow ? base::metrics::MetricsRoute(metrics, *metricsAllow) : nullptr);
    } catch (const std::exception& e) {
        stop(e.what());
    }

    // GET /healthz, for load balancers, outside /api and without an operation-log entry.
    base::starter::HealthCheck health(appDb);
    health.Register(*router);

    // 7. Serve until SIGTERM or SIGINT. The stop ends the terminal sessions first, so that
    // their records are completed while the requests in flight finish.
    using base::starter::ServeEnd;
    int webCollector = -1;
    const ServeEnd served = base::starter::RunWebServer(
        *router, *conf,
        [&] {
            health.StopAccepting();
            services.EndTerminals();
        },
        [&](const base::starter::WebServer* web) {
            if (web == nullptr) {
                metrics->Remove(webCollector);
                return;
            }
            webCollector = metrics->Add([web](base::metrics::ExpositionWriter& out) {
                out.Family("opsconsole_http_requests_in_flight", "gauge",
                           "Requests being read, handled or answered now.");
                out.Sample("opsconsole_http_requests_in_flight", {}, web->InFlight());
                out.Family("opsconsole_http_connections_open", "gauge",
                           "HTTP connections open now (WebSocket terminals included).");
                out.Sample("opsconsole_http_connections_open", {}, web->OpenConnections());
            });
        });
    if (served == ServeEnd::ListenFailed) {
        return 1;
    }

    // 8. The operation-log rows still queued, within a bound; then main's objects close the
    // SSH connections, the database pools and the recordings as they go.
    const bool flushed = !operationLogTable || operationLogTable->Stop();
    if (served == ServeEnd::RequestsLeft || !flushed) {
        // A thread still at work uses what main would tear down: end the process around it.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
