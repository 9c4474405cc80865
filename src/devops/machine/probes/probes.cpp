#include <fmt/format.h>

#include "base/biz/assert.h"
#include "base/biz/failure.h"
#include "base/mlog/logger.h"
#include "base/model/decode/map2struct.h"
#include "base/utils/str_template.h"
#include "devops/machine/probes/shell_content.h"
#include "devops/machine/probes/system_version.h"
#include "devops/machine/probes/top_text.h"
#include "devops/machine/ssh/cli.h"

namespace devops::machine {
namespace {

constexpr std::string_view kMonitorTemplate =
    "cpuRate:{cpuRate}%,memRate:{memRate}%,sysLoad:{sysLoad}\n";
constexpr std::string_view kSystemVersionCommand = "cat /etc/redhat-release";

}  // namespace

Top Cli::GetTop() {
    auto [output, err] = Run(kTopCommand);
    base::biz::ErrIsNil(err, "");
    return ParseTop(output);
}

std::pair<std::string, base::biz::MaybeError> Cli::RunScript(std::string_view name) {
    if (!settings_->Scripts) {
        throw base::biz::Failure("获取shell文件失败: no script directory");
    }
    return Run(settings_->Scripts->getShellContent(name));
}

std::pair<std::string, base::biz::MaybeError> Cli::GetSystemInfo() {
    return RunScript("system_info");
}

std::pair<std::string, base::biz::MaybeError> Cli::GetProcessByName(std::string_view) {
    return RunScript("sys_info");
}

std::optional<models::MachineMonitor> Cli::GetMonitorInfo() {
    models::MachineMonitor sample;
    auto [output, err] = RunScript("monitor");
    if (err) {
        return std::nullopt;
    }
    base::utils::ValueMap values;
    base::utils::ReverStrTemplate(kMonitorTemplate, output, values);
    if (auto decodeErr = base::model::Map2Struct(values, &sample)) {
        base::mlog::Log().Error(fmt::format("解析machine monitor: {}", decodeErr->Message()));
        return std::nullopt;
    }
    sample.MachineId = machine_->Id;
    sample.CreateTime = base::model::DateTime::Now();
    return sample;
}

std::optional<SystemVersion> Cli::GetSystemVersion() {
    auto [output, err] = Run(kSystemVersionCommand);
    if (err) {
        return std::nullopt;
    }
    return SystemVersion{.Version = std::move(output)};
}

}  // namespace devops::machine
