#include "devops/routers/account.h"

namespace devops::routers {

void InitAccountRouter(base::webx::RouterGroup& api) { (void)api; }

}  // namespace devops::routers
