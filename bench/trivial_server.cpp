// The server's router with one extra route for the load benchmark (bench/http_trivial.sh):
// GET /bench/trivial needs no token and no database but is logged, so a request pays for the
// whole chain: routing, CORS when on, the before and after handlers, the envelope and one
// operation-log line.
//
//   trivial_server -e config.yml    (the server and app sections are used; mysql is not)

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "base/config/cmd_config.h"
#include "base/ctx/log_info.h"
#include "base/ctx/pipeline.h"
#include "base/ctx/req_ctx.h"
#include "base/model/mysql/mysql_pool.h"
#include "base/starter/stop_signals.h"
#include "base/starter/web_server.h"
#include "base/utils/yml.h"
#include "devops/initialize/console_services.h"
#include "devops/initialize/router.h"

int main(int argc, char** argv) {
    namespace config = base::config;
    base::starter::BlockStopSignals();  // SIGTERM stops it in order, as the server
    auto parsed = config::ParseCmdLine(std::vector<std::string>(argv, argv + argc));
    if (auto* exit = std::get_if<config::CmdExit>(&parsed)) {
        std::fputs(exit->output.c_str(), stderr);
        return exit->status;
    }
    const std::string path = std::get<config::CmdConfigParam>(parsed).ConfigFilePath;
    auto conf = std::make_shared<config::Config>();
    if (auto err = base::utils::LoadYml(path, *conf); err.has_error() || !conf->Server) {
        std::fprintf(stderr, "trivial_server: %s\n",
                     err.has_error() ? err.error().Message().c_str() : "no server");
        return 2;
    }
    config::SetConf(conf);
    // The router's services take the application pool; it never connects for these routes.
    auto appDb = base::model::MysqlPool::Open(base::model::ConnectOptions{});
    devops::initialize::ConsoleServices services(
        *appDb, *conf->Server, conf->Dbs.value_or(config::Dbs{}),
        base::ctx::Pipeline::ForServer(conf->Server->TokenKey),
        devops::initialize::ConsoleServices::Audit::Off);
    auto router = devops::initialize::InitRouter(services.Services());
    router->GET("/bench/trivial",
                [&steps = services.Services().Pipeline](base::webx::RouterCtx& g) {
                    base::ctx::NewReqCtxWithRouter(g, steps)
                        .WithNeedToken(false)
                        .WithLog(base::ctx::NewLogInfo("基准测试"))
                        .Handle([](base::ctx::ReqCtx& rc) { rc.ResData = std::string("ok"); });
                });
    if (base::starter::RunWebServer(*router, *conf) == base::starter::ServeEnd::ListenFailed) {
        return 1;
    }
    return 0;
}
