#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/biz/error.h"
#include "devops/machine/recording/session_recording.h"
#include "devops/machine/terminal/output_pump.h"
#include "devops/machine/terminal/quit_chan.h"
#include "devops/machine/terminal/safe_buffer.h"
#include "devops/machine/terminal/transcript_tail.h"

namespace devops::machine {

class Cli;
class SshSession;

// The browser's connection once upgraded, with the I/O context that runs it. The context is
// run by one thread at a time (the terminal request's own), and every operation on the
// stream is started and completed on Strand, so reads and writes never overlap on the stream.
class WsConn {
  public:
    using Stream = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

    // Takes over an open socket (its descriptor is moved out of it).
    explicit WsConn(boost::asio::ip::tcp::socket& socket);
    ~WsConn();
    WsConn(const WsConn&) = delete;
    WsConn& operator=(const WsConn&) = delete;

    // Ends a connection on which no other operation is in flight: the closing handshake with
    // code and reason (at most 123 bytes), bounded by kCloseTimeout, then the socket is
    // closed. For failures before a session started.
    void Close(boost::beast::websocket::close_code code, std::string_view reason = {});

    // Time allowed for the closing handshake (and for output still being written then).
    static constexpr std::chrono::seconds kCloseTimeout{5};

    boost::asio::io_context Io{1};
    boost::asio::strand<boost::asio::io_context::executor_type> Strand;
    Stream Ws;
};

// Bounds of one terminal session.
struct TerminalLimits {
    // Output waiting for the browser (queued and being written) beyond which the shell's
    // output is left unread, so the channel's window stalls the shell.
    std::size_t SendQueueBytes = std::size_t{8} << 20;
    // The latest output kept as the session's transcript (LogString).
    std::size_t TranscriptBytes = std::size_t{1} << 20;
};

// The bridge of one browser WebSocket to one interactive SSH shell: a reader turns browser
// messages into keystrokes and window changes, an output pump forwards the shell's output,
// and a watcher notices the end of the shell. The first of them to stop ends the session.
//
// The pump sends what the shell printed as valid UTF-8 text, paced by OutputPump: a message
// goes when one of its two tokens is there, and a token comes back every kTokenPeriod, so a
// key's echo comes back in one round trip while a flood is batched to one message per period.
// Nothing is sent while the shell is silent. The reader and the pump run on the connection's
// strand, driven by the request thread while it waits for the quit signal (TakeQuit); the
// watcher blocks on a thread of its own.
//
// Three places touch the shell and the browser, one each: sendToBrowser (every output
// message), sendWebsocketInputCommandToSshSessionStdinPipe (every keystroke) and resizeShell.
class LogicSshWsSession : public std::enable_shared_from_this<LogicSshWsSession> {
  public:
    // A flood of output leaves in one message per period.
    static constexpr std::chrono::milliseconds kTokenPeriod{60};

    ~LogicSshWsSession();
    LogicSshWsSession(const LogicSshWsSession&) = delete;
    LogicSshWsSession& operator=(const LogicSshWsSession&) = delete;

    // Starts the reader and the output pump on the connection's strand and returns at once;
    // they run while a thread drives the connection (TakeQuit, Finish).
    void Start(const std::shared_ptr<QuitChan>& quitChan);
    // The watcher: waits until the remote shell has ended (or the SSH session was closed or
    // its connection broke), then posts one token. Blocks; meant for a thread of its own.
    void Wait(const std::shared_ptr<QuitChan>& quitChan);
    // Drives the connection on the calling thread until one token could be taken.
    void TakeQuit(QuitChan& quitChan);
    // Ends a session whose quit token was taken: when the shell ended by itself, everything it
    // printed is sent first (bounded by WsConn::kCloseTimeout); then Close and CloseWsConn.
    void Finish();
    // Ends the SSH side: closes the session, marks the bridge closed and drops the output and
    // transcript buffers. From then on the pump sends nothing and stops, and writes to the
    // shell fail. Never overlaps a flush when called from the driving thread.
    void Close();
    // Closes the WebSocket (closing handshake, bounded by WsConn::kCloseTimeout) and drives
    // the connection until the reader and the pump have stopped; the socket is closed then.
    void CloseWsConn();
    // The server ends the session: the closing handshake carries code and reason (at most
    // 123 bytes) instead of a normal close. From any thread, before the quit token; the first
    // call counts.
    void MarkEnded(boost::beast::websocket::close_code code, std::string_view reason);

    // Writes all bytes to the shell's standard input; a failure is logged.
    void sendWebsocketInputCommandToSshSessionStdinPipe(std::string_view bytes);

    // The transcript: the latest bytes sent to the browser, at most
    // TerminalLimits::TranscriptBytes of them (empty once closed).
    std::string LogString() const;
    // Bytes written to the shell (browser to shell) and sent to the browser (shell to
    // browser) so far.
    std::uint64_t BytesIn() const { return bytesIn_; }
    std::uint64_t BytesOut() const { return bytesOut_; }

    // Records the session from now on: output sent, keystrokes written, window changes made.
    // Set before Start; the recording is closed by its owner once the session has ended.
    void SetRecording(std::shared_ptr<recording::SessionRecording> r) { recording = std::move(r); }

  private:
    friend base::biz::Expected<std::shared_ptr<LogicSshWsSession>> NewLogicSshWsSession(
        std::int64_t cols, std::int64_t rows, Cli& cli, std::shared_ptr<WsConn> wsConn,
        TerminalLimits limits);

    LogicSshWsSession(std::shared_ptr<SshSession> session, std::shared_ptr<WsConn> wsConn,
                      TerminalLimits limits);

    boost::asio::awaitable<void> receiveWsMsg(std::shared_ptr<QuitChan> quitChan);
    boost::asio::awaitable<void> sendComboOutput(std::shared_ptr<QuitChan> quitChan);
    // Sends one output message to the browser and keeps it in the transcript and the
    // recording; the recording may take out's bytes (out is left empty then).
    boost::asio::awaitable<void> sendToBrowser(std::string& out);
    // Sends "window-change"; a refusal is logged.
    void resizeShell(std::int64_t cols, std::int64_t rows);
    // The session's output sink, on the SSH I/O path: hands bytes to the pump, which refuses
    // them while the send queue is full.
    bool takeOutput(std::string_view bytes);
    // Wakes the pump from any thread (at most one wake-up in flight).
    void wakePump();
    // Waits on the strand until wakePump or deadline; true when woken.
    boost::asio::awaitable<bool> waitForOutput(std::chrono::steady_clock::time_point deadline);
    // Starts the closing handshake unless the pump is writing (then the pump starts it).
    void beginWsClose();

    std::shared_ptr<SshSession> session;
    std::shared_ptr<WsConn> wsConn;
    const TerminalLimits limits_;
    // Remote standard output and standard error in arrival order, until the pump sends them;
    // filled by the session's output sink.
    OutputPump comboOutput;
    // The latest bytes the pump has sent to the browser.
    std::shared_ptr<TranscriptTail> logBuff;
    // Created empty with the session; nothing writes or reads it.
    std::shared_ptr<SafeBuffer> inputFilterBuff;
    // Null when the session is not recorded.
    std::shared_ptr<recording::SessionRecording> recording;

    std::atomic<bool> closed_{false};
    std::mutex endMu_;
    std::optional<boost::beast::websocket::close_reason> endReason_;  // under endMu_
    std::atomic<std::uint64_t> bytesIn_{0};
    std::atomic<std::uint64_t> bytesOut_{0};
    std::atomic<bool> wakeQueued_{false};
    // On the strand only.
    std::optional<boost::asio::steady_timer> wake_;
    std::optional<boost::asio::steady_timer> pacing_;  // not woken by output
    bool writing_ = false;                             // the pump's write is in flight
    bool closeWanted_ = false;   // CloseWsConn was asked while the pump was writing
    bool closeStarted_ = false;  // the closing handshake was started
    bool draining_ = false;      // Finish asked for the rest of the output
    bool drained_ = false;       // the pump sent everything and stopped
};

// Opens the SSH side of a terminal on the machine's connection: a session channel (refused at
// once when the connection carries its maximum of sessions), output routed into the output
// buffer, a pseudo-terminal "xterm" of cols x rows and the login shell. Gives the first error
// met (the channel is closed then, and wsConn is left to the caller to close).
base::biz::Expected<std::shared_ptr<LogicSshWsSession>> NewLogicSshWsSession(
    std::int64_t cols, std::int64_t rows, Cli& cli, std::shared_ptr<WsConn> wsConn,
    TerminalLimits limits = {});

// Posts one token into quitChan.
void setQuit(QuitChan& quitChan);

}  // namespace devops::machine
