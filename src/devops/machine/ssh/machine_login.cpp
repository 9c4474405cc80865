#include "devops/machine/ssh/machine_login.h"

namespace devops::machine {

base::biz::Expected<> ApplyLogin(SshEndpoint& endpoint, const models::Machine& machine,
                                 const std::optional<models::Credential>& credential,
                                 const std::optional<models::SecretBox>& secrets) {
    if (!credential) {
        auto password =
            models::RevealStoredSecret(machine.Password, secrets, models::SecretBindingOf(machine));
        if (password.has_error()) {
            return password.error();
        }
        endpoint.User = machine.Username;
        endpoint.Password = std::move(*password);
        return {};
    }
    const auto binding = models::CredentialBinding(credential->Id);
    auto secret = models::RevealStoredSecret(credential->Secret, secrets, binding);
    if (secret.has_error()) {
        return secret.error();
    }
    endpoint.User = credential->Username;
    if (credential->Kind != models::kCredentialKey) {
        endpoint.Password = std::move(*secret);
        return {};
    }
    endpoint.PrivateKey = std::move(*secret);
    if (!credential->Passphrase.empty()) {
        auto passphrase = models::RevealStoredSecret(credential->Passphrase, secrets, binding);
        if (passphrase.has_error()) {
            return passphrase.error();
        }
        endpoint.Passphrase = std::move(*passphrase);
    }
    return {};
}

}  // namespace devops::machine
