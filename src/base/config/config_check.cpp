/*
 * Tests the server section of a parsed configuration rule by rule and returns the error of the
 * first rule that fails, so one run reports one problem. The configuration is only read, and no
 * default is filled in. The test for a missing section has to stay first, because every later one
 * dereferences conf.Server.
 */
#include "base/config/config_check.h"

#include <algorithm>
#include <cctype>

namespace base::config {
namespace {

constexpr std::int64_t kMostWorkerThreads = 4096;

}  // namespace

biz::Expected<> CheckConfig(const Config& conf) {
    if (!conf.Server) {
        return biz::Error("缺少server配置");
    }
    if (conf.Server->TokenKey.empty()) {
        return biz::Error("server.token-key为空，不能签发访问令牌");
    }
    // An empty key passes as not set. Any other must be 64 digits, which spell 32 bytes: 63
    // digits, or 64 characters with one 'g' among them, are refused.
    const std::string& secretKey = conf.Server->SecretKey;
    // The value itself is never part of the message.
    if (!secretKey.empty() &&
        (secretKey.size() != 64 || !std::all_of(secretKey.begin(), secretKey.end(), [](char c) {
             // The cast is needed because isxdigit is undefined for a negative char, which a
             // non-ASCII byte may be.
             return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         }))) {
        return biz::Error("server.secret-key必须是64个十六进制字符");
    }
    if (!conf.Server->HostKeys.empty() && conf.Server->HostKeys != "file" &&
        conf.Server->HostKeys != "database") {
        return biz::Error("server.host-keys必须是file或database");
    }
    if (!conf.Server->AuditKey.empty() && conf.Server->AuditKey.size() < 32) {
        return biz::Error("server.audit-key至少需要32个字符");
    }
    if (conf.Server->OplogSpoolLimit <= 0) {
        return biz::Error("server.oplog-spool-limit必须大于0");
    }
    if (conf.Server->AuditAnchorInterval <= std::chrono::milliseconds::zero()) {
        return biz::Error("server.audit-anchor-interval必须大于0");
    }
    const std::string& advertise = conf.Server->AdvertiseAddress;
    if (advertise.find_first_of(" /?#@") != std::string::npos ||
        (!advertise.empty() && (advertise.front() == ':' || advertise.back() == ':'))) {
        return biz::Error("server.advertise-address必须是host:port");
    }
    const std::string& assetAccess = conf.Server->AssetAccess;
    if (!assetAccess.empty() && assetAccess != "all" && assetAccess != "grants") {
        return biz::Error("server.asset-access必须是grants或all");
    }
    // A password holds at most 255 characters.
    if (conf.Server->PasswordMinLength < 1 || conf.Server->PasswordMinLength > 255) {
        return biz::Error("server.password-min-length必须在1-255之间");
    }
    // Each thread holds a stack; far beyond this a server runs out of memory, not of threads.
    if (conf.Server->WorkerThreads < 0 || conf.Server->WorkerThreads > kMostWorkerThreads) {
        return biz::Error("server.worker-threads必须在0-4096之间");
    }
    if (conf.Server->WorkerQueue < 0) {
        return biz::Error("server.worker-queue不能为负数");
    }
    return {};
}

}  // namespace base::config
