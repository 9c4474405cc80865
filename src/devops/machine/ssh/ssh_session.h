#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/biz/error.h"

namespace devops::machine {

class SshConnection;

// Which remote stream a piece of output came from.
enum class OutputStream { Stdout, Stderr };

// Receives remote output in arrival order and says whether it took the bytes. Called on the
// connection's I/O path with the connection's lock held: it must return quickly and must not
// call into the connection or any of its sessions (append to a buffer of your own and drain
// it elsewhere). Bytes it refuses stay with libssh, which then stops widening the channel's
// window, so the remote side stalls once the window is used up; DeliverHeld hands them over
// later.
using OutputSink = std::function<bool(std::string_view bytes, OutputStream from)>;

// One session channel on a machine's connection: a command ("exec") or an interactive shell
// with a pseudo-terminal. Any thread may call it; calls take the connection's lock only for
// the libssh work itself and wait for the server outside it. Closed when destroyed.
class SshSession {
  public:
    ~SshSession();
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;

    // Asks for a pseudo-terminal ("pty-req") of cols x rows, pixel sizes 0.
    base::biz::Expected<> RequestPty(std::string_view term, int cols, int rows);
    // Starts the login shell ("shell").
    base::biz::Expected<> RequestShell();
    // Runs command ("exec"); an error when the server refuses it.
    base::biz::Expected<> RequestExec(std::string_view command);
    // Writes all bytes to the remote standard input.
    base::biz::Expected<> Write(std::string_view bytes);
    // Writes as much of bytes as the server's window takes now, without waiting: how many
    // bytes were written (0 while the window is shut; OnWritable tells when it opens).
    base::biz::Expected<std::size_t> WriteSome(std::string_view bytes);
    // Ends the remote standard input.
    base::biz::Expected<> SendEof();
    // Asks the server to send signal (a name without "SIG", e.g. "HUP") to the remote
    // process; no answer is awaited, and servers that do not support it ignore it.
    void SendSignal(const char* signal);
    // Sends "window-change" with cols x rows, pixel sizes 0.
    base::biz::Expected<> ChangeWindow(int cols, int rows);

    // Routes all later output (and what was collected so far) to sink instead of the
    // session's own buffer.
    void SetOutputSink(OutputSink sink);
    // Takes the output collected so far (both streams in arrival order) when no sink is set.
    std::string TakeOutput();
    // Bounds the session's own output buffer (no sink): beyond limit bytes further output is
    // dropped and OutputOverflowed turns true.
    void SetOutputLimit(std::size_t limit);
    bool OutputOverflowed() const;
    // The first line of the remote standard error (without its line end, at most 512 bytes).
    std::string FirstErrorLine() const;
    // Hands the output the sink refused, and libssh still holds, to the sink (whose answer
    // is not asked then). Call from outside the sink.
    void DeliverHeld();

    // Runs notify once the session is closed (by the server, by the connection's end or by
    // Close), at once when it is already. notify runs with the connection's lock held, on any
    // thread: it must only hand the news on (post it), never call into the connection.
    void OnClosed(std::function<void()> notify);
    // Runs notify, like OnClosed's, whenever the server widened the window for writes.
    void OnWritable(std::function<void()> notify);

    // Waits until the server closed the channel, the connection ended or Close was called.
    void WaitClosed();
    // The same, giving up after timeout; true when closed.
    bool WaitClosedFor(std::chrono::milliseconds timeout);
    // Closed by the server, by the connection's end or by Close.
    bool IsClosed() const;
    // The server sent end-of-file or closed the channel: every byte of output has been
    // delivered. False when the session ended otherwise (connection lost, Close).
    bool IsEof() const;
    // The command's exit status, once the server sent one.
    std::optional<int> ExitStatus() const;
    // The signal that ended the command, when the server reported one.
    std::optional<std::string> ExitSignal() const;

    // Closes the channel without waiting; its place on the connection comes back once the
    // server confirmed the close (at once when the server closed first). Later writes and
    // requests fail. Safe to call more than once and from any thread.
    void Close();

  private:
    friend class SshConnection;
    SshSession(std::shared_ptr<SshConnection> conn, ssh_channel channel);

    static int onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* self);
    static void onEof(ssh_session, ssh_channel, void* self);
    static void onClose(ssh_session, ssh_channel, void* self);
    static void onExitStatus(ssh_session, ssh_channel, int status, void* self);
    static void onExitSignal(ssh_session, ssh_channel, const char* signal, int core,
                             const char* errmsg, const char* lang, void* self);
    static int onWritable(ssh_session, ssh_channel, uint32_t bytes, void* self);
    // Runs the OnClosed notification once the session is closed. Under the connection's lock.
    void notifyIfClosed();

    // Runs a channel request until the server answered; "what" names it in the error.
    template <class F>
    base::biz::Expected<> request(const char* what, F&& call);
    bool closedLocked() const;
    // Keeps the beginning of the remote standard error for FirstErrorLine.
    void noteError(std::string_view bytes);
    static constexpr std::size_t kErrorHeadBytes = 512;

    std::shared_ptr<SshConnection> conn_;
    // Guarded by conn_->mu_, like everything below.
    ssh_channel channel_;
    ssh_channel_callbacks_struct callbacks_{};
    std::string output_;
    std::size_t outputLimit_ = static_cast<std::size_t>(-1);
    bool overflowed_ = false;
    std::string errorHead_;
    bool errorHeadDone_ = false;
    OutputSink sink_;
    bool opened_ = false;  // the server confirmed the channel, which then holds a place
    bool remoteEof_ = false;
    bool remoteClosed_ = false;
    bool localClosed_ = false;
    std::optional<int> exitStatus_;
    std::optional<std::string> exitSignal_;
    std::function<void()> closedNotify_;
    std::function<void()> writableNotify_;
};

}  // namespace devops::machine
