#include "devops/routers/machine.h"

namespace devops::routers {

void InitMachineRouter(base::webx::RouterGroup& api) { (void)api; }

}  // namespace devops::routers
