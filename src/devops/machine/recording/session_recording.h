#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace devops::machine::recording {

class Recordings;
struct WriterSignal;

// The recording of one terminal session: when it has a file, keeps the session's events in
// memory until the writer thread of Recordings moves
// them to the file. Every call only appends under a short lock, never touches the disk and
// never waits for the writer, so the output pump and the reader are not slowed by it.
class SessionRecording {
  public:
    using Clock = std::chrono::steady_clock;

    // Output sent to the browser (an "o" event).
    void Output(std::string_view bytes);
    // The same for bytes the caller is done with: their storage may be taken over instead of
    // copied (bytes is left empty then, holding storage of the recording's to reuse).
    void OutputTaking(std::string& bytes);
    // Keystrokes written to the shell (an "i" event when input is recorded).
    void Input(std::string_view bytes);
    // A window change that the remote side accepted (an "r" event "COLSxROWS").
    void Resize(int cols, int rows);
    // Ends the recording: later events are not recorded; the writer writes what is pending and
    // closes the file right away.
    void Close();

    // The file's name below the recordings directory; empty when nothing is written to disk.
    const std::string& FileName() const { return fileName_; }

    ~SessionRecording();
    SessionRecording(const SessionRecording&) = delete;
    SessionRecording& operator=(const SessionRecording&) = delete;

  private:
    friend class Recordings;

    struct Event {
        double seconds;
        char code;
        std::size_t offset;  // into the pending bytes
        std::size_t size;
    };
    // What the writer takes in one go.
    struct Batch {
        std::vector<Event> events;
        std::string bytes;
        bool overflowed = false;  // events were dropped for the size limit
        bool closed = false;
    };

    // fd < 0: records nothing.
    SessionRecording(std::shared_ptr<WriterSignal> signal, int fd, std::string fileName,
                     std::int64_t limitBytes, bool recordInput);
    // Keeps an event; when take is set (holding data) and nothing is pending, its storage is
    // swapped in rather than copied.
    void record(char code, std::string_view data, std::string* take = nullptr);
    // The writer's side: takes the pending events (under the lock) and writes them.
    void takeBatch(Batch& out);
    // Encodes and writes a batch; false once the file is done with (closed, stopped or failed).
    bool writeBatch(const Batch& batch, std::string& scratch);
    bool writeAll(std::string_view bytes);

    std::shared_ptr<WriterSignal> signal_;
    int fd_;
    const std::string fileName_;
    const std::int64_t limitBytes_;
    const bool recordInput_;
    const Clock::time_point start_ = Clock::now();

    std::mutex mu_;  // guards the members below
    Batch pending_;
    std::int64_t accepted_ = 0;  // raw bytes of the events taken so far
    bool wakeAsked_ = false;     // the writer was woken for the pending bytes

    // The writer thread's own.
    std::int64_t written_ = 0;
    bool stopped_ = false;
};

}  // namespace devops::machine::recording
