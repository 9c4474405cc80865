#include "devops/controllers/admin_secret.h"

#include "base/biz/assert.h"

namespace devops::controllers {

void RequireSealable(std::string_view plain, const Services& s) {
    base::biz::IsTrue(plain.size() <= kMaxSecretBytes, "password过长");
    base::biz::IsTrue(s.Secrets.has_value(), "未配置server.secret-key，不能保存密码");
}

std::string SealSecret(std::string_view plain, const Services& s,
                       const models::SecretBinding& binding) {
    RequireSealable(plain, s);
    return s.Secrets->Seal(plain, binding);
}

std::string SealKeptSecret(std::string_view stored, const Services& s,
                           const models::SecretBinding& binding) {
    if (!s.Secrets || stored.empty()) {
        return {};
    }
    auto plain = models::RevealStoredSecret(stored, s.Secrets, binding);
    if (plain.has_error() || plain->size() > kMaxSecretBytes) {
        return {};
    }
    return s.Secrets->Seal(*plain, binding);
}

}  // namespace devops::controllers
