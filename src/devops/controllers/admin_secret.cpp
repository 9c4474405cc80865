/*
 * Checks the password's length in bytes, then seals it; without a configured key it raises, so
 * plain text is never returned for storing.
 */
#include "devops/controllers/admin_secret.h"

#include "base/biz/assert.h"
#include "devops/models/secret_box.h"

namespace devops::controllers {

std::string SealSecret(std::string_view plain, const Services& s) {
    base::biz::IsTrue(plain.size() <= kMaxSecretBytes, "password过长");
    auto sealed = models::SealWithConfiguredKey(plain, s.Secrets);
    base::biz::NotNil(sealed, "未配置server.secret-key，不能保存密码");
    return *sealed;
}

}  // namespace devops::controllers
