#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "devops/machine/probes/top.h"

namespace devops::machine {

// The command GetTop runs and the template its output is read with: five lines in the
// layout of procps 3.3 (memory in KiB, no blanks at line ends but the one after "avail Mem").
inline constexpr std::string_view kTopCommand = "top -b -n 1 | head -5";
inline constexpr std::string_view kTopTemplate =
    "top - {upAndUsers},  load average: {loadavg}\n"
    "Tasks:{totalTask} total,{runningTask} running,{sleepingTask} sleeping,{stoppedTask} "
    "stopped,{zombieTask} zombie\n"
    "%Cpu(s):{cpuUs} us,{cpuSy} sy,{cpuNi} ni,{cpuId} id,{cpuWa} wa,{cpuHi} hi,{cpuSi} si,{cpuSt} "
    "st\n"
    "KiB Mem :{totalMem} total,{freeMem} free,{usedMem} used,{cacheMem} buff/cache\n"
    "KiB Swap:{totalSwap} total,{freeSwap} free,{usedSwap} used. {availMem} avail Mem \n";

// Brings the summary lines of current procps-ng `top` into the layout kTopTemplate reads,
// leaving procps 3.3 output as it is: blanks at line ends are removed (the swap line keeps
// the one after "avail Mem"), and memory lines in any unit (KiB, MiB, GiB, TiB, PiB, EiB)
// become "KiB Mem :" / "KiB Swap:" lines with their figures scaled to whole KiB. A figure
// that is no plain number (top's overflow mark "+") is left as printed.
std::string NormalizeTopText(std::string_view text);

// Time of day, uptime and user count from the first line's "14:01:22 up 10 days,  3:05,
// 2 users". Uptimes under a day ("up  3:05,  2 users", "up 6 min,  1 user") have one piece
// less and are read as well. A user count that is no integer gives 0. Raises biz::Failure
// when the text holds no "up".
struct TopUptime {
    std::string Time;
    std::string Up;
    std::int64_t NowUsers = 0;
};
TopUptime ParseUpAndUsers(std::string_view upAndUsers);

// The three load averages of "0.00, 0.01, 0.05"; a part that is no number gives 0. Raises
// biz::Failure when there are fewer than three parts.
struct TopLoad {
    float One = 0;
    float Five = 0;
    float Fifteen = 0;
};
TopLoad ParseLoadavg(std::string_view loadavg);

// Reads `top` output (normalised first) into a Top: the template's values, the first line's
// time, uptime and users and the load averages. Raises biz::Failure when the text does not
// follow the template or its first line cannot be split, and the BizError "解析top出错"
// when a value does not parse.
Top ParseTop(std::string_view output);

}  // namespace devops::machine
