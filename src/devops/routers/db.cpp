#include "devops/routers/db.h"

#include <string>
#include <utility>

#include "base/ctx/log_info.h"
#include "base/ctx/req_ctx.h"
#include "devops/controllers/db.h"

namespace devops::routers {
namespace {

using base::ctx::HandlerFunc;
using base::webx::RouterCtx;

// A route whose domain function runs under the handler chain, with a token required.
base::webx::HandlerFunc route(HandlerFunc handler) {
    return [handler = std::move(handler)](RouterCtx& g) {
        base::ctx::NewReqCtxWithRouter(g).Handle(handler);
    };
}

// The same, with an operation-log entry of the description.
base::webx::HandlerFunc loggedRoute(std::string description, HandlerFunc handler) {
    return [description = std::move(description), handler = std::move(handler)](RouterCtx& g) {
        base::ctx::NewReqCtxWithRouter(g)
            .WithLog(base::ctx::NewLogInfo(description))
            .Handle(handler);
    };
}

}  // namespace

void InitDbRouter(base::webx::RouterGroup& api) {
    base::webx::RouterGroup dbs = api.Group("dbs");
    dbs.GET("", route(controllers::Dbs));
    dbs.GET(":dbId/select", loggedRoute("执行数据库查询语句", controllers::SelectData));
    dbs.GET(":dbId/t-metadata", route(controllers::TableMA));
    dbs.GET(":dbId/c-metadata", route(controllers::ColumnMA));
    dbs.GET(":dbId/hint-tables", route(controllers::HintTables));
    dbs.POST(":dbId/sql", loggedRoute("保存sql内容", controllers::SaveSql));
    dbs.GET(":dbId/sql", route(controllers::GetSql));
}

}  // namespace devops::routers
