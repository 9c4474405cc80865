/*
 * Registers the admin routes and, beside them, what callers may ask about themselves. The
 * management routes go through a CheckedGroup, which runs CheckAdmin before the handler and adds
 * an operation-log entry; the two "me" routes are registered without either and need only a token.
 * The CheckedGroup lives just for the registration, while the routes go on referring to the
 * services.
 */
#include "devops/routers/admin.h"

#include "devops/controllers/admin_access.h"
#include "devops/controllers/admin_account.h"
#include "devops/controllers/admin_assets.h"
#include "devops/controllers/admin_credential.h"
#include "devops/controllers/admin_db.h"
#include "devops/controllers/admin_machine.h"
#include "devops/routers/audit.h"
#include "devops/routers/checked_group.h"
#include "devops/routers/route.h"

namespace devops::routers {

void InitAdminRouter(base::webx::RouterGroup& api, const controllers::Services& s) {
    // What the caller itself reaches, for any caller, beside the management it may not do.
    api.Group("access").GET("me", Route(s, controllers::MyAccess));

    // Logged puts CheckAdmin in front of a handler; a route added through Group() skips it, so use
    // that only where the check must not apply.
    CheckedGroup admin(api.Group("admin"), s, controllers::CheckAdmin);
    // Any caller may ask whether it is an admin.
    admin.Group().GET("me", Route(s, controllers::Me));

    // The text is the description of the operation-log entry. Reads are logged in this group as
    // well as changes.
    admin.Logged("GET", "machines/:machineId", "获取机器信息", controllers::AdminMachine);
    admin.Logged("POST", "machines", "新增机器", controllers::CreateMachine);
    admin.Logged("PUT", "machines/:machineId", "修改机器", controllers::ChangeMachine);
    admin.Logged("DELETE", "machines/:machineId", "删除机器", controllers::RemoveMachine);
    admin.Logged("POST", "machines/:machineId/test", "测试机器连接", controllers::TestMachine);
    // GET and POST share this path: the first reads the host key, the second confirms it, and each
    // has its own description in the log.
    admin.Logged("GET", "machines/:machineId/host-key", "获取机器主机密钥",
                 controllers::MachineHostKey);
    admin.Logged("POST", "machines/:machineId/host-key", "确认机器主机密钥",
                 controllers::ApproveHostKey);

    admin.Logged("GET", "dbs/:dbId", "获取数据库信息", controllers::AdminDb);
    admin.Logged("POST", "dbs", "新增数据库", controllers::CreateDb);
    admin.Logged("PUT", "dbs/:dbId", "修改数据库", controllers::ChangeDb);
    admin.Logged("DELETE", "dbs/:dbId", "删除数据库", controllers::RemoveDb);
    admin.Logged("POST", "dbs/:dbId/test", "测试数据库连接", controllers::TestDb);

    admin.Logged("GET", "accounts", "获取账号管理列表", controllers::AdminAccounts);
    admin.Logged("POST", "accounts", "新增账号", controllers::CreateAccount);
    admin.Logged("PUT", "accounts/:accountId", "修改账号", controllers::ChangeAccount);
    admin.Logged("DELETE", "accounts/:accountId", "删除账号", controllers::RemoveAccount);
    admin.Logged("GET", "roles", "获取角色列表", controllers::AdminRoles);
    // Roles have a route apart from the account's other changes, so the operation log tells a role
    // change from an ordinary edit.
    admin.Logged("PUT", "accounts/:accountId/roles", "修改账号角色", controllers::SetAccountRoles);

    admin.Logged("GET", "credentials", "获取凭据列表", controllers::ListCredentials);
    admin.Logged("POST", "credentials", "新增凭据", controllers::CreateCredential);
    // The fixed segment "generate" stands where PUT and DELETE take :credentialId; only the method
    // keeps them apart, so a POST on credentials/:credentialId would overlap with it.
    admin.Logged("POST", "credentials/generate", "生成凭据密钥", controllers::GenerateCredential);
    admin.Logged("PUT", "credentials/:credentialId", "修改凭据", controllers::ChangeCredential);
    admin.Logged("DELETE", "credentials/:credentialId", "删除凭据", controllers::RemoveCredential);

    admin.Logged("GET", "asset-groups", "获取资产组列表", controllers::AssetGroups);
    admin.Logged("POST", "asset-groups", "新增资产组", controllers::CreateAssetGroup);
    admin.Logged("PUT", "asset-groups/:groupId", "修改资产组", controllers::ChangeAssetGroup);
    admin.Logged("DELETE", "asset-groups/:groupId", "删除资产组", controllers::RemoveAssetGroup);
    admin.Logged("PUT", "asset-groups/:groupId/members", "设置资产组成员",
                 controllers::SetAssetGroupMembers);
    admin.Logged("GET", "asset-grants", "获取资产授权列表", controllers::AssetGrants);
    admin.Logged("POST", "asset-grants", "新增资产授权", controllers::CreateAssetGrant);
    admin.Logged("PUT", "asset-grants/:grantId", "修改资产授权", controllers::ChangeAssetGrant);
    admin.Logged("DELETE", "asset-grants/:grantId", "删除资产授权", controllers::RemoveAssetGrant);
    // Unlike access/me, this names the account in the path, so it belongs behind the admin check.
    admin.Logged("GET", "accounts/:accountId/access", "获取账号资产权限",
                 controllers::AccountAccess);

    // Takes the checked group rather than api, so that the audit routes share its path prefix and
    // can use the same check.
    InitAuditRouter(admin, s);
}

}  // namespace devops::routers
