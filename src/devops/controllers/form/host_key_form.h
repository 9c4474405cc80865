#pragma once

#include <string>

#include "base/model/json/record.h"

namespace devops::controllers::form {

// The body of a host-key approval: the fingerprint the operator compared.
struct HostKeyForm {
    std::string Fingerprint;
};
OPS_RECORD(HostKeyForm, (), (Fingerprint))

}  // namespace devops::controllers::form
