#include "devops/routers/admin.h"

#include "devops/controllers/admin_access.h"
#include "devops/controllers/admin_account.h"
#include "devops/controllers/admin_db.h"
#include "devops/controllers/admin_machine.h"
#include "devops/routers/audit.h"
#include "devops/routers/route.h"

namespace devops::routers {

void InitAdminRouter(base::webx::RouterGroup& api, const controllers::Services& s) {
    base::webx::RouterGroup admin = api.Group("admin");
    admin.GET("me", Route(s, controllers::Me));

    admin.POST("machines", LoggedRoute("新增机器", s, controllers::CreateMachine));
    admin.PUT("machines/:machineId", LoggedRoute("修改机器", s, controllers::ChangeMachine));
    admin.DELETE("machines/:machineId", LoggedRoute("删除机器", s, controllers::RemoveMachine));
    admin.POST("machines/:machineId/test",
               LoggedRoute("测试机器连接", s, controllers::TestMachine));
    admin.GET("machines/:machineId/host-key",
              LoggedRoute("获取机器主机密钥", s, controllers::MachineHostKey));
    admin.POST("machines/:machineId/host-key",
               LoggedRoute("确认机器主机密钥", s, controllers::ApproveHostKey));

    admin.GET("dbs/:dbId", LoggedRoute("获取数据库信息", s, controllers::AdminDb));
    admin.POST("dbs", LoggedRoute("新增数据库", s, controllers::CreateDb));
    admin.PUT("dbs/:dbId", LoggedRoute("修改数据库", s, controllers::ChangeDb));
    admin.DELETE("dbs/:dbId", LoggedRoute("删除数据库", s, controllers::RemoveDb));
    admin.POST("dbs/:dbId/test", LoggedRoute("测试数据库连接", s, controllers::TestDb));

    admin.GET("accounts", LoggedRoute("获取账号管理列表", s, controllers::AdminAccounts));
    admin.POST("accounts", LoggedRoute("新增账号", s, controllers::CreateAccount));
    admin.PUT("accounts/:accountId", LoggedRoute("修改账号", s, controllers::ChangeAccount));
    admin.DELETE("accounts/:accountId", LoggedRoute("删除账号", s, controllers::RemoveAccount));
    admin.GET("roles", LoggedRoute("获取角色列表", s, controllers::AdminRoles));
    admin.PUT("accounts/:accountId/roles",
              LoggedRoute("修改账号角色", s, controllers::SetAccountRoles));

    InitAuditRouter(admin, s);
}

}  // namespace devops::routers
