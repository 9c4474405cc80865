#include "devops/routers/admin.h"

#include "devops/controllers/admin_access.h"
#include "devops/controllers/admin_account.h"
#include "devops/controllers/admin_credential.h"
#include "devops/controllers/admin_assets.h"
#include "devops/controllers/admin_db.h"
#include "devops/controllers/admin_machine.h"
#include "devops/routers/audit.h"
#include "devops/routers/route.h"

namespace devops::routers {

void InitAdminRouter(base::webx::RouterGroup& api, const controllers::Services& s) {
    // What the caller itself reaches, for any caller, beside the management it may not do.
    api.Group("access").GET("me", Route(s, controllers::MyAccess));

    base::webx::RouterGroup admin = api.Group("admin");
    admin.GET("me", Route(s, controllers::Me));

    admin.GET("machines/:machineId", LoggedRoute("获取机器信息", s, controllers::AdminMachine));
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

    admin.GET("credentials", LoggedRoute("获取凭据列表", s, controllers::ListCredentials));
    admin.POST("credentials", LoggedRoute("新增凭据", s, controllers::CreateCredential));
    admin.POST("credentials/generate",
               LoggedRoute("生成凭据密钥", s, controllers::GenerateCredential));
    admin.PUT("credentials/:credentialId",
              LoggedRoute("修改凭据", s, controllers::ChangeCredential));
    admin.DELETE("credentials/:credentialId",
                 LoggedRoute("删除凭据", s, controllers::RemoveCredential));
    admin.GET("asset-groups", LoggedRoute("获取资产组列表", s, controllers::AssetGroups));
    admin.POST("asset-groups", LoggedRoute("新增资产组", s, controllers::CreateAssetGroup));
    admin.PUT("asset-groups/:groupId", LoggedRoute("修改资产组", s, controllers::ChangeAssetGroup));
    admin.DELETE("asset-groups/:groupId",
                 LoggedRoute("删除资产组", s, controllers::RemoveAssetGroup));
    admin.PUT("asset-groups/:groupId/members",
              LoggedRoute("设置资产组成员", s, controllers::SetAssetGroupMembers));
    admin.GET("asset-grants", LoggedRoute("获取资产授权列表", s, controllers::AssetGrants));
    admin.POST("asset-grants", LoggedRoute("新增资产授权", s, controllers::CreateAssetGrant));
    admin.PUT("asset-grants/:grantId",
              LoggedRoute("修改资产授权", s, controllers::ChangeAssetGrant));
    admin.DELETE("asset-grants/:grantId",
                 LoggedRoute("删除资产授权", s, controllers::RemoveAssetGrant));
    admin.GET("accounts/:accountId/access",
              LoggedRoute("获取账号资产权限", s, controllers::AccountAccess));

    InitAuditRouter(admin, s);
}

}  // namespace devops::routers
