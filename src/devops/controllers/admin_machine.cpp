#include "devops/controllers/admin_machine.h"

#include <string>

#include "base/biz/assert.h"
#include "base/model/persist.h"
#include "base/webx/bind.h"
#include "devops/controllers/admin_access.h"
#include "devops/controllers/admin_checks.h"
#include "devops/controllers/admin_secret.h"
#include "devops/controllers/form/machine_form.h"
#include "devops/controllers/machine.h"
#include "devops/controllers/vo/created_vo.h"
#include "devops/machine/cli.h"
#include "devops/models/machine.h"
#include "devops/models/managed_record.h"

namespace devops::controllers {
namespace {

// Reads and checks the body; the checked form is the logged parameter (without password).
form::MachineForm machineForm(base::ctx::ReqCtx& rc, std::uint64_t id) {
    form::MachineForm f;
    base::webx::BindJsonAndValid(*rc.RouterCtx, f);
    f.Name = TrimBlanks(f.Name);
    f.Ip = TrimBlanks(f.Ip);
    f.Username = TrimBlanks(f.Username);
    rc.ReqParam = f;
    RequireText(f.Name, "name");
    RequireMaxLength(f.Name, 128, "name");
    RequireHostAddress(f.Ip, "ip");
    RequirePort(f.Port, "port");
    RequireText(f.Username, "username");
    RequireMaxLength(f.Username, 64, "username");
    auto [taken, err] = models::ValueTaken<models::Machine>("name", f.Name, id);
    base::biz::ErrIsNil(err, "读取机器失败");
    base::biz::IsTrue(!taken, "名称已存在");
    return f;
}

models::Machine machineOf(const form::MachineForm& f) {
    models::Machine m;
    m.Name = f.Name;
    m.Ip = f.Ip;
    m.Port = f.Port;
    m.Username = f.Username;
    if (!f.Password.empty()) {
        m.Password = SealSecret(f.Password);
    }
    return m;
}

}  // namespace

void CreateMachine(base::ctx::ReqCtx& rc) {
    const auto& admin = RequireAdmin(rc);
    form::MachineForm f = machineForm(rc, 0);
    RequireText(f.Password, "password");
    models::Machine m = machineOf(f);
    m.SetBaseInfo(&admin);
    base::biz::ErrIsNil(base::model::Insert(m), "新增机器失败");
    rc.ResData = vo::CreatedVO{m.Id};
}

void ChangeMachine(base::ctx::ReqCtx& rc) {
    const auto& admin = RequireAdmin(rc);
    const std::uint64_t id = GetMachineId(rc);
    form::MachineForm f = machineForm(rc, id);
    base::biz::NotNil(models::GetMachineById(id), "记录不存在");
    models::Machine m = machineOf(f);
    m.Id = id;
    m.SetBaseInfo(&admin);
    base::biz::ErrIsNil(base::model::UpdateById(m), "修改机器失败");
    machine::DropCli(id);
}

void RemoveMachine(base::ctx::ReqCtx& rc) {
    RequireAdmin(rc);
    const std::uint64_t id = GetMachineId(rc);
    bool affected = false;
    base::biz::ErrIsNil(models::DeleteById<models::Machine>(id, affected), "删除机器失败");
    machine::DropCli(id);
    base::biz::IsTrue(affected, "记录不存在");
}

}  // namespace devops::controllers
