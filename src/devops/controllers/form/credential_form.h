#pragma once

#include <string>
#include <string_view>

#include "base/model/json/record.h"

namespace devops::controllers::form {

// The body of a credential's create or change. A change may leave Secret and Passphrase out
// to keep the stored ones. Neither reaches the log.
struct CredentialForm {
    std::string Name;
    std::string Kind;
    std::string Username;
    std::string Secret;
    std::string Passphrase;

    static constexpr std::string_view JsonRename(std::string_view field) {
        return field == "Secret" || field == "Passphrase" ? "-" : "";
    }
};
OPS_RECORD(CredentialForm, (), (Name, Kind, Username, Secret, Passphrase))

// The body of POST /api/admin/credentials/generate.
struct GenerateCredentialForm {
    std::string Name;
    std::string Username;
    std::string Type;
};
OPS_RECORD(GenerateCredentialForm, (), (Name, Username, Type))

}  // namespace devops::controllers::form
