#include "devops/routers/db.h"

#include "devops/controllers/db.h"
#include "devops/routers/route.h"

namespace devops::routers {

void InitDbRouter(base::webx::RouterGroup& api, const controllers::Services& s) {
    base::webx::RouterGroup dbs = api.Group("dbs");
    dbs.GET("", Route(s, controllers::Dbs));
    dbs.GET(":dbId/select", LoggedRoute("执行数据库查询语句", s, controllers::SelectData));
    dbs.GET(":dbId/select-table", LoggedRoute("执行数据库查询语句", s, controllers::SelectTable));
    dbs.GET(":dbId/t-metadata", Route(s, controllers::TableMA));
    dbs.GET(":dbId/c-metadata", Route(s, controllers::ColumnMA));
    dbs.GET(":dbId/hint-tables", Route(s, controllers::HintTables));
    dbs.POST(":dbId/sql", LoggedRoute("保存sql内容", s, controllers::SaveSql));
    dbs.GET(":dbId/sql", Route(s, controllers::GetSql));
}

}  // namespace devops::routers
