#include "devops/machine/ssh/operator_words.h"

namespace devops::machine {

std::string_view OperatorWords(ConnectionOutcome outcome) {
    switch (outcome) {
        case ConnectionOutcome::Ok:
            return "success";
        case ConnectionOutcome::Unreachable:
            return "无法连接: 地址不可达或端口未开放";
        case ConnectionOutcome::Timeout:
            return "连接超时: 机器在10秒内没有应答";
        case ConnectionOutcome::Authentication:
            return "登录失败: 用户名或密码错误";
        case ConnectionOutcome::HostKeyUnknown:
            return "主机密钥未知: 请先查看并确认主机密钥";
        case ConnectionOutcome::HostKeyChanged:
            return "主机密钥已变化: 请核对后重新确认主机密钥";
        case ConnectionOutcome::Failed:
            break;
    }
    return "连接测试失败";
}

std::string_view OperatorWords(MachineState state) {
    switch (state) {
        case MachineState::Unreachable:
            return OperatorWords(ConnectionOutcome::Unreachable);
        case MachineState::AuthFailed:
            return OperatorWords(ConnectionOutcome::Authentication);
        case MachineState::HostKeyUnknown:
            return OperatorWords(ConnectionOutcome::HostKeyUnknown);
        case MachineState::HostKeyChanged:
            return OperatorWords(ConnectionOutcome::HostKeyChanged);
        case MachineState::Unknown:
        case MachineState::Reachable:
            break;
    }
    return {};
}

}  // namespace devops::machine
