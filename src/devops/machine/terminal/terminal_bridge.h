#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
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
#include "devops/machine/terminal/transcript_tail.h"

namespace devops::machine {

class Cli;
class SshSession;

// The browser's connection once taken over from the HTTP server. Every operation on it runs
// on its socket's executor (the connection's strand), so reads and writes never overlap.
using TerminalSocket = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

// Time allowed for the closing handshake (and for output still being written then).
inline constexpr std::chrono::seconds kTerminalCloseTimeout{5};

// Ends a WebSocket on which no other operation is in flight: the closing handshake with code
// and reason (at most 123 bytes), bounded by kTerminalCloseTimeout, then the socket is
// closed. For failures before a session started; on the socket's executor.
boost::asio::awaitable<void> CloseTerminalSocket(TerminalSocket& ws,
                                                 boost::beast::websocket::close_code code,
                                                 std::string_view reason = {});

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
// and the shell's end is told by the SSH side. The first of them to stop ends the session.
//
// Everything runs on the socket's executor and no thread waits for the session: the reader
// and the pump are coroutines there, the shell's output arrives through the SSH connection's
// own I/O (which only hands it to the pump), and writes to the shell never wait for the
// server's window (the reader pauses until it opens).
//
// The pump sends what the shell printed as valid UTF-8 text, paced by OutputPump: a message
// goes when one of its two tokens is there, and a token comes back every kTokenPeriod, so a
// key's echo comes back in one round trip while a flood is batched to one message per period.
// Nothing is sent while the shell is silent.
//
// Three places touch the shell and the browser, one each: sendToBrowser (every output
// message), writeToShell (every keystroke) and resizeShell.
class TerminalBridge : public std::enable_shared_from_this<TerminalBridge> {
  public:
    // A flood of output leaves in one message per period.
    static constexpr std::chrono::milliseconds kTokenPeriod{60};

    ~TerminalBridge();
    TerminalBridge(const TerminalBridge&) = delete;
    TerminalBridge& operator=(const TerminalBridge&) = delete;

    // Runs the session on the socket's executor until one side ends it, then ends it: when
    // the shell ended by itself, everything it printed is sent first (bounded by
    // kTerminalCloseTimeout); then the shell is closed, then the WebSocket (closing handshake,
    // bounded the same way), and the socket. Completes once all of that is done.
    boost::asio::awaitable<void> Run();
    // The server ends the session: the closing handshake carries code and reason (at most
    // 123 bytes) instead of a normal close. From any thread; the first call counts.
    void End(boost::beast::websocket::close_code code, std::string_view reason);

    // The transcript: the latest bytes sent to the browser, at most
    // TerminalLimits::TranscriptBytes of them (empty once closed).
    std::string LogString() const;
    // Bytes written to the shell (browser to shell) and sent to the browser (shell to
    // browser) so far.
    std::uint64_t BytesIn() const { return bytesIn_; }
    std::uint64_t BytesOut() const { return bytesOut_; }

    // Records the session from now on: output sent, keystrokes written, window changes made.
    // Set before Run; the recording is closed by its owner once the session has ended.
    void SetRecording(std::shared_ptr<recording::SessionRecording> r) { recording_ = std::move(r); }

  private:
    friend base::biz::Expected<std::shared_ptr<TerminalBridge>> OpenTerminalBridge(
        std::int64_t cols, std::int64_t rows, Cli& cli, std::shared_ptr<TerminalSocket> ws,
        TerminalLimits limits);

    TerminalBridge(std::shared_ptr<SshSession> shell, std::shared_ptr<TerminalSocket> ws,
                   TerminalLimits limits);

    boost::asio::awaitable<void> readBrowser();
    boost::asio::awaitable<void> pumpOutput();
    // Sends one output message to the browser and keeps it in the transcript and the
    // recording; the recording may take out's bytes (out is left empty then).
    boost::asio::awaitable<void> sendToBrowser(std::string& out);
    // Writes all bytes to the shell's standard input, waiting (on the executor) while the
    // server's window is shut; a failure is logged.
    boost::asio::awaitable<void> writeToShell(std::string_view bytes);
    // Sends "window-change"; a refusal is logged.
    void resizeShell(std::int64_t cols, std::int64_t rows);
    // The shell's output sink, on the SSH I/O path: hands bytes to the pump, which refuses
    // them while the send queue is full.
    bool takeOutput(std::string_view bytes);
    // Wakes the pump from any thread (at most one wake-up in flight).
    void wakePump();
    // Waits until wakePump or deadline; true when woken.
    boost::asio::awaitable<bool> waitForOutput(std::chrono::steady_clock::time_point deadline);
    // Runs fn on the executor from any thread, while the bridge lives.
    template <class F>
    void onExecutor(F fn);
    // One side stopped, or the server ends the session: Run goes on to end it.
    void stopSignal();
    // Waits until stopSignal or deadline.
    boost::asio::awaitable<void> waitForStop(std::chrono::steady_clock::time_point deadline);
    // Ends the SSH side: closes the shell, marks the bridge closed and drops the output and
    // transcript buffers. From then on the pump sends nothing and stops, and writes to the
    // shell fail.
    void closeShell();
    // Closes the WebSocket and waits until the reader and the pump have stopped.
    boost::asio::awaitable<void> closeBrowser();
    // Starts the closing handshake unless the pump is writing (then the pump starts it).
    void beginWsClose();

    std::shared_ptr<SshSession> shell_;
    std::shared_ptr<TerminalSocket> ws_;
    const boost::asio::any_io_executor executor_;
    // The shell's standard output and standard error in arrival order, until the pump sends
    // them; filled by the shell's output sink.
    OutputPump output_;
    // The latest bytes the pump has sent to the browser.
    TranscriptTail transcript_;
    // Null when the session is not recorded.
    std::shared_ptr<recording::SessionRecording> recording_;

    std::atomic<bool> closed_{false};
    std::mutex endMu_;
    std::optional<boost::beast::websocket::close_reason> endReason_;  // under endMu_
    std::atomic<std::uint64_t> bytesIn_{0};
    std::atomic<std::uint64_t> bytesOut_{0};
    std::atomic<bool> wakeQueued_{false};
    // On the executor only.
    boost::asio::steady_timer wake_;      // the pump waits for output
    boost::asio::steady_timer pacing_;    // the pump waits for a token, not woken by output
    boost::asio::steady_timer writable_;  // the reader waits for the shell's window
    boost::asio::steady_timer stopped_;   // Run waits for a stop
    bool stopSignalled_ = false;          // a side stopped, or End was called
    bool readerDone_ = false;
    bool pumpDone_ = false;
    bool writing_ = false;       // the pump's write is in flight
    bool closeWanted_ = false;   // closeBrowser was asked while the pump was writing
    bool closeStarted_ = false;  // the closing handshake was started
    bool draining_ = false;      // the shell ended: the pump sends the rest of its output
    bool drained_ = false;       // the pump sent everything and stopped
};

// Opens the SSH side of a terminal on the machine's connection: a session channel (refused at
// once when the connection carries its maximum of sessions), output routed into the output
// pump, a pseudo-terminal "xterm" of cols x rows and the login shell. Blocks for the server's
// answers, so it is meant for a thread that may wait. Gives the first error met (the channel
// is closed then, and ws is left to the caller to close).
base::biz::Expected<std::shared_ptr<TerminalBridge>> OpenTerminalBridge(
    std::int64_t cols, std::int64_t rows, Cli& cli, std::shared_ptr<TerminalSocket> ws,
    TerminalLimits limits = {});

}  // namespace devops::machine
