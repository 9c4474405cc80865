#pragma once

#include <optional>

#include "base/biz/error.h"
#include "devops/machine/ssh/ssh_connection.h"
#include "devops/models/credential.h"
#include "devops/models/machine.h"
#include "devops/models/secret_box.h"

namespace devops::machine {

// Fills the login of endpoint: the credential's user name with its password or private key,
// or else the machine's own user name and password. The error (which never holds a secret)
// when a sealed value cannot be opened.
base::biz::Expected<> ApplyLogin(SshEndpoint& endpoint, const models::Machine& machine,
                                 const std::optional<models::Credential>& credential,
                                 const std::optional<models::SecretBox>& secrets);

}  // namespace devops::machine
