#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/biz/error.h"

namespace devops::machine {

class SshSession;

// Runs command with "exec" on a freshly opened session and waits until it ends. Gives
// standard output and standard error together in arrival order; an error, and no output,
// when the request is refused, the command exits non-zero or without an exit status, or the
// connection ends first. The session is closed on every way out.
std::pair<std::string, base::biz::MaybeError> RunCommand(SshSession& session,
                                                         std::string_view command);

}  // namespace devops::machine
