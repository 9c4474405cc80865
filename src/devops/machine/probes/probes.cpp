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
    auto output = Run(kTopCommand);
    base::biz::ErrIsNil(output);
    return ParseTop(*output);
}

base::biz::Expected<std::string> Cli::RunScript(std::string_view name) {
    if (!settings_->Scripts) {
        throw base::biz::Failure("获取shell文件失败: no script directory");
    }
    return Run(settings_->Scripts->getShellContent(name));
}

base::biz::Expected<std::string> Cli::GetSystemInfo() { return RunScript("system_info"); }

base::biz::Expected<std::string> Cli::GetProcessByName(std::string_view) {
    return RunScript("sys_info");
}

std::optional<models::MachineMonitor> Cli::GetMonitorInfo() {
    models::MachineMonitor sample;
    auto output = RunScript("monitor");
    if (output.has_error()) {
        return std::nullopt;
    }
    base::utils::ValueMap values;
    base::utils::ReverStrTemplate(kMonitorTemplate, *output, values);
    if (auto decodeErr = base::model::Map2Struct(values, &sample); decodeErr.has_error()) {
        base::mlog::Log().Error(
            fmt::format("解析machine monitor: {}", decodeErr.error().Message()));
        return std::nullopt;
    }
    sample.MachineId = machine_->Id;
    sample.CreateTime = base::model::DateTime::Now();
    return sample;
}

std::optional<SystemVersion> Cli::GetSystemVersion() {
    auto output = Run(kSystemVersionCommand);
    if (output.has_error()) {
        return std::nullopt;
    }
    return SystemVersion{.Version = std::move(*output)};
}

}  // namespace devops::machine
