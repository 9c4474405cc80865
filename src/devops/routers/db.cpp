#include "devops/routers/db.h"

#include "devops/controllers/db.h"
#include "devops/routers/route.h"

namespace devops::routers {

void InitDbRouter(base::webx::RouterGroup& api) {
    base::webx::RouterGroup dbs = api.Group("dbs");
    dbs.GET("", Route(controllers::Dbs));
    dbs.GET(":dbId/select", LoggedRoute("执行数据库查询语句", controllers::SelectData));
    dbs.GET(":dbId/t-metadata", Route(controllers::TableMA));
    dbs.GET(":dbId/c-metadata", Route(controllers::ColumnMA));
    dbs.GET(":dbId/hint-tables", Route(controllers::HintTables));
    dbs.POST(":dbId/sql", LoggedRoute("保存sql内容", controllers::SaveSql));
    dbs.GET(":dbId/sql", Route(controllers::GetSql));
}

}  // namespace devops::routers
