/*
 * Registers the database routes. The list needs only a token; the routes on one database also
 * carry an asset rule with the action they need.
 */
#include "devops/routers/db.h"

#include "devops/controllers/db.h"
#include "devops/routers/route.h"

namespace devops::routers {

void InitDbRouter(base::webx::RouterGroup& api, const controllers::Services& s) {
    base::webx::RouterGroup dbs = api.Group("dbs");
    dbs.GET("", Route(s, controllers::Dbs));
    using access::Action;
    // "dbId" must match the :dbId segment of the paths below.
    auto on = [](Action action) {
        return controllers::AssetRule{access::AssetKind::Db, action, "dbId"};
    };
    dbs.GET(":dbId/select",
            LoggedRoute("执行数据库查询语句", s, on(Action::Query), controllers::SelectData));
    dbs.GET(":dbId/select-table",
            LoggedRoute("执行数据库查询语句", s, on(Action::Query), controllers::SelectTable));
    dbs.GET(":dbId/t-metadata", Route(s, on(Action::View), controllers::TableMetadata));
    dbs.GET(":dbId/c-metadata", Route(s, on(Action::View), controllers::ColumnMetadata));
    dbs.GET(":dbId/hint-tables", Route(s, on(Action::View), controllers::HintTables));
    // Saved SQL needs Query for reading as well as for saving; View covers just the metadata and
    // table hints.
    dbs.POST(":dbId/sql", LoggedRoute("保存sql内容", s, on(Action::Query), controllers::SaveSql));
    dbs.GET(":dbId/sql", Route(s, on(Action::Query), controllers::GetSql));
}

}  // namespace devops::routers
