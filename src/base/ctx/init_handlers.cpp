#include <memory>
#include <mutex>

#include "base/ctx/handlers.h"
#include "base/ctx/log_info.h"
#include "base/ctx/permission_handler.h"

namespace base::ctx {

void InitHandlers(std::string_view tokenKey, std::shared_ptr<OperationLogSink> operationLogTable,
                  std::shared_ptr<const TokenRevocations> revocations) {
    // Start-up fills the registries once; a second call must not register the handlers twice.
    static std::once_flag once;
    std::call_once(once, [&] {
        NewPermissionError();
        auto log = std::make_shared<LogInfo>(NewLogInfo(""));
        log->Table = std::move(operationLogTable);
        AfterHandlers().push_back(std::move(log));
        BeforeHandlers().push_back(
            std::make_shared<PermissionHandler>(tokenKey, std::move(revocations)));
    });
}

}  // namespace base::ctx
