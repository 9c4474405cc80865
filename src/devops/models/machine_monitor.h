#pragma once

#include <cstdint>
#include <string>

#include "base/model/json/date_time.h"
#include "base/model/json/record.h"

namespace devops::models {

// One monitor sample of a machine, built in memory and never stored.
struct MachineMonitor {
    std::uint64_t Id = 0;
    std::uint64_t MachineId = 0;
    float CpuRate = 0;  // percent
    float MemRate = 0;  // percent
    std::string SysLoad;
    base::model::DateTime CreateTime;
};
OPS_RECORD(MachineMonitor, (), (Id, MachineId, CpuRate, MemRate, SysLoad, CreateTime))

}  // namespace devops::models
