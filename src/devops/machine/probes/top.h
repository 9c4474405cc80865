#pragma once

#include <cstdint>
#include <string>

#include "base/model/json/record.h"

namespace devops::machine {

// The parsed first five lines of `top`; memory figures in KiB.
struct Top {
    std::string Time;
    std::string Up;
    std::int64_t NowUsers = 0;
    float OneMinLoadavg = 0;
    float FiveMinLoadavg = 0;
    float FifteenMinLoadavg = 0;
    std::int64_t TotalTask = 0;
    std::int64_t RunningTask = 0;
    std::int64_t SleepingTask = 0;
    std::int64_t StoppedTask = 0;
    std::int64_t ZombieTask = 0;
    float CpuUs = 0;
    float CpuSy = 0;
    float CpuNi = 0;
    float CpuId = 0;
    float CpuWa = 0;
    float CpuHi = 0;
    float CpuSi = 0;
    float CpuSt = 0;
    std::int64_t TotalMem = 0;
    std::int64_t FreeMem = 0;
    std::int64_t UsedMem = 0;
    std::int64_t CacheMem = 0;
    std::int64_t TotalSwap = 0;
    std::int64_t FreeSwap = 0;
    std::int64_t UsedSwap = 0;
    std::int64_t AvailMem = 0;
};
OPS_RECORD(Top, (),
           (Time, Up, NowUsers, OneMinLoadavg, FiveMinLoadavg, FifteenMinLoadavg, TotalTask,
            RunningTask, SleepingTask, StoppedTask, ZombieTask, CpuUs, CpuSy, CpuNi, CpuId, CpuWa,
            CpuHi, CpuSi, CpuSt, TotalMem, FreeMem, UsedMem, CacheMem, TotalSwap, FreeSwap,
            UsedSwap, AvailMem))

}  // namespace devops::machine
