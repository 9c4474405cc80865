/*
 * Joins the local terminal to a remote shell until the session closes. The console is put in raw
 * mode, the session gets an output sink and a pty, and then a loop passes stdin to the session.
 * Remote output comes back in two steps: the sink appends it to a mutex-guarded buffer, and the
 * loop writes that buffer to the caller's streams. Once both guards are set up, a return closes
 * the session first and restores the console last.
 */
#include <fmt/format.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "devops/machine/ssh/cli.h"
#include "devops/machine/ssh/ssh_session.h"

namespace devops::machine {
namespace {

using base::biz::Error;

// One wait in the loop lasts about this long at most, so buffered remote output reaches the screen
// soon even when nobody types.
constexpr int kConsolePollMs = 20;

std::string sysError(const char* what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

// Output collected by the session's sink, written to the streams by the calling thread.
struct ConsoleOutput {
    std::mutex mu;
    std::string out;
    std::string err;

    void Flush(std::ostream& toOut, std::ostream& toErr) {
        std::string o, e;
        {
            // Swapping keeps the locked part short: a slow stream does not hold up the sink.
            std::lock_guard lk(mu);
            o.swap(out);
            e.swap(err);
        }
        if (!o.empty()) {
            toOut.write(o.data(), static_cast<std::streamsize>(o.size())).flush();
        }
        if (!e.empty()) {
            toErr.write(e.data(), static_cast<std::streamsize>(e.size())).flush();
        }
    }
};

}  // namespace

base::biz::Expected<> Cli::RunTerminal(std::string_view shell, std::ostream& out,
                                       std::ostream& err) {
    auto session = GetSession();
    if (session.has_error()) {
        return session.error();
    }

    termios saved{};
    // Fails when stdin is not a terminal; the console is still unchanged then, so there is nothing
    // to restore.
    if (tcgetattr(STDIN_FILENO, &saved) != 0) {
        return Error(sysError("console raw mode"));
    }
    termios raw = saved;
    // Raw mode hands keys over unprocessed: Ctrl-C arrives as byte 3 for the remote side instead
    // of raising a local signal, and echo is left to the remote pty.
    cfmakeraw(&raw);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        return Error(sysError("console raw mode"));
    }
    struct RestoreConsole {
        termios state;
        ~RestoreConsole() { tcsetattr(STDIN_FILENO, TCSANOW, &state); }
    } restore{saved};

    ConsoleOutput output;
    // The sink refers to output: the session is closed before output goes away.
    struct CloseSession {
        SshSession& s;
        ~CloseSession() { s.Close(); }
    } closer{**session};
    (*session)->SetOutputSink([&output](std::string_view bytes, OutputStream from) {
        std::lock_guard lk(output.mu);
        (from == OutputStream::Stdout ? output.out : output.err).append(bytes);
        return true;
    });

    winsize size{};
    if (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) != 0) {
        return Error(sysError("console size"));
    }
    if (auto e = (*session)->RequestPty("xterm-256color", size.ws_col, size.ws_row);
        e.has_error()) {
        return e;
    }
    if (auto e = (*session)->RequestExec(shell); e.has_error()) {
        return e;
    }

    // Once false, the loop waits on the session instead of stdin, where poll would return at once
    // on an ended input and make the loop spin.
    bool stdinOpen = true;
    while (!(*session)->IsClosed()) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (stdinOpen && ::poll(&in, 1, kConsolePollMs) > 0) {
            char buf[4096];
            ssize_t n = ::read(STDIN_FILENO, buf, sizeof(buf));
            if (n > 0) {
                // A failed write shows as the session closing.
                (void)(*session)->Write(std::string_view(buf, static_cast<std::size_t>(n)));
            } else {
                stdinOpen = false;
                (void)(*session)->SendEof();
            }
        } else if (!stdinOpen) {
            (*session)->WaitClosedFor(std::chrono::milliseconds(kConsolePollMs));
        }
        output.Flush(out, err);
    }
    // Bytes that arrived after the loop's last flush are still in the buffer.
    output.Flush(out, err);

    if (!(*session)->IsEof()) {
        return Error("the ssh connection ended before the remote command finished");
    }
    auto status = (*session)->ExitStatus();
    if (!status) {
        return Error("remote command exited without exit status");
    }
    if (*status != 0) {
        return Error(fmt::format("remote command exited with status {}", *status));
    }
    return {};
}

}  // namespace devops::machine
