#include "base/config/config_check.h"

namespace base::config {

biz::MaybeError CheckConfig(const Config& conf) {
    if (!conf.Server) {
        return biz::Error("缺少server配置");
    }
    if (conf.Server->TokenKey.empty()) {
        return biz::Error("server.token-key为空，不能签发访问令牌");
    }
    return std::nullopt;
}

}  // namespace base::config
