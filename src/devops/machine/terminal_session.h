#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/biz/error.h"
#include "devops/machine/quit_chan.h"
#include "devops/machine/recording/session_recording.h"
#include "devops/machine/safe_buffer.h"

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
    // code, bounded by kCloseTimeout, then the socket is closed. For failures before a
    // session started.
    void Close(boost::beast::websocket::close_code code);

    // Time allowed for the closing handshake (and for output still being written then).
    static constexpr std::chrono::seconds kCloseTimeout{5};

    boost::asio::io_context Io{1};
    boost::asio::strand<boost::asio::io_context::executor_type> Strand;
    Stream Ws;
};

// The bridge of one browser WebSocket to one interactive SSH shell: a reader turns browser
// messages into keystrokes and window changes, an output pump forwards the shell's output
// every 60 ms, and a watcher notices the end of the shell. The first of them to stop ends the
// session. The reader and the pump run on the connection's strand, driven by the request
// thread while it waits for the quit signal (TakeQuit); the watcher blocks on a thread of its
// own.
class LogicSshWsSession : public std::enable_shared_from_this<LogicSshWsSession> {
  public:
    // Period of the output pump.
    static constexpr std::chrono::milliseconds kFlushPeriod{60};

    ~LogicSshWsSession();
    LogicSshWsSession(const LogicSshWsSession&) = delete;
    LogicSshWsSession& operator=(const LogicSshWsSession&) = delete;

    // Starts the reader and the output pump on the connection's strand and returns at once;
    // they run while a thread drives the connection (TakeQuit, CloseWsConn).
    void Start(const std::shared_ptr<QuitChan>& quitChan);
    // The watcher: waits until the remote shell has ended (or the SSH session was closed or
    // its connection broke), then posts one token. Blocks; meant for a thread of its own.
    void Wait(const std::shared_ptr<QuitChan>& quitChan);
    // Drives the connection on the calling thread until one token could be taken.
    void TakeQuit(QuitChan& quitChan);
    // Ends the SSH side: closes the session, marks the bridge closed and drops the output and
    // transcript buffers. From then on the pump sends nothing and stops at its next tick, and
    // writes to the shell fail. Never overlaps a flush when called from the driving thread.
    void Close();
    // Closes the WebSocket (closing handshake, bounded by WsConn::kCloseTimeout) and drives
    // the connection until the reader and the pump have stopped; the socket is closed then.
    void CloseWsConn();

    // Writes all bytes to the shell's standard input; a failure is logged.
    void sendWebsocketInputCommandToSshSessionStdinPipe(std::string_view bytes);

    // The transcript: every byte sent to the browser so far (empty once closed).
    std::string LogString() const;

    // Records the session from now on: output sent, keystrokes written, window changes made,
    // and the end at Close. Set before Start.
    void SetRecording(std::shared_ptr<recording::SessionRecording> r) { recording = std::move(r); }

  private:
    friend std::pair<std::shared_ptr<LogicSshWsSession>, base::biz::MaybeError>
    NewLogicSshWsSession(std::int64_t cols, std::int64_t rows, Cli& cli,
                         std::shared_ptr<WsConn> wsConn);

    LogicSshWsSession(std::shared_ptr<SshSession> session, std::shared_ptr<WsConn> wsConn);

    boost::asio::awaitable<void> receiveWsMsg(std::shared_ptr<QuitChan> quitChan);
    boost::asio::awaitable<void> sendComboOutput(std::shared_ptr<QuitChan> quitChan);
    // Starts the closing handshake unless the pump is writing (then the pump starts it).
    void beginWsClose();

    std::shared_ptr<SshSession> session;
    std::shared_ptr<WsConn> wsConn;
    // Remote standard output and standard error in arrival order, until the pump takes them;
    // shared with the session's output sink.
    std::shared_ptr<safeBuffer> comboOutput;
    // Every byte the pump has sent to the browser.
    std::shared_ptr<safeBuffer> logBuff;
    // Created empty with the session; nothing writes or reads it.
    std::shared_ptr<safeBuffer> inputFilterBuff;
    // Null when the session is not recorded.
    std::shared_ptr<recording::SessionRecording> recording;

    std::atomic<bool> closed_{false};
    // On the strand only.
    bool writing_ = false;       // the pump's write is in flight
    bool closeWanted_ = false;   // CloseWsConn was asked while the pump was writing
    bool closeStarted_ = false;  // the closing handshake was started
};

// Opens the SSH side of a terminal on the machine's connection: a session channel (refused at
// once when the connection carries its maximum of sessions), output routed into the output
// buffer, a pseudo-terminal "xterm" of cols x rows and the login shell. Gives the first error
// met (the channel is closed then, and wsConn is left to the caller to close).
std::pair<std::shared_ptr<LogicSshWsSession>, base::biz::MaybeError> NewLogicSshWsSession(
    std::int64_t cols, std::int64_t rows, Cli& cli, std::shared_ptr<WsConn> wsConn);

// The length of the longest prefix of bytes that does not end inside the valid beginning of
// a UTF-8 sequence (whose other bytes may still come); the rest is held for the next flush.
std::size_t CompleteUtf8Prefix(std::string_view bytes);

// Posts one token into quitChan.
void setQuit(QuitChan& quitChan);

}  // namespace devops::machine
