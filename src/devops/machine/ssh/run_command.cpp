#include "devops/machine/ssh/run_command.h"

#include <fmt/format.h>

#include "devops/machine/ssh/ssh_session.h"

namespace devops::machine {

std::pair<std::string, base::biz::MaybeError> RunCommand(SshSession& session,
                                                         std::string_view command) {
    struct CloseOnExit {
        SshSession& s;
        ~CloseOnExit() { s.Close(); }
    } closer{session};

    if (auto err = session.RequestExec(command)) {
        return {{}, err};
    }
    session.WaitClosed();
    // The exit status often arrives before the last output, so a connection that ends in
    // between would leave a successful status with part of the output.
    if (!session.IsEof()) {
        return {{},
                base::biz::Error("the ssh connection ended before the remote command finished")};
    }
    auto status = session.ExitStatus();
    if (!status) {
        if (auto signal = session.ExitSignal()) {
            return {{}, base::biz::Error("remote command was killed by signal " + *signal)};
        }
        return {{}, base::biz::Error("remote command exited without exit status")};
    }
    if (*status != 0) {
        return {{}, base::biz::Error(fmt::format("remote command exited with status {}", *status))};
    }
    return {session.TakeOutput(), std::nullopt};
}

}  // namespace devops::machine
