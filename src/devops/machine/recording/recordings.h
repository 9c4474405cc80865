#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/biz/error.h"
#include "devops/machine/recording/session_recording.h"

namespace devops::machine::recording {

struct RecordingSettings {
    std::string directory;  // empty: nothing is written to disk
    std::int64_t limitBytes =
        std::int64_t{64} * 1024 * 1024;  // per file; beyond it recording stops
    bool recordInput = false;            // "i" events (keystrokes carry passwords)
};

// Wakes the writer thread of Recordings; shared with its recordings.
struct WriterSignal {
    std::mutex mu;
    std::condition_variable cv;
    bool woken = false;     // a recording has many bytes pending
    bool stopping = false;  // the owner is being destroyed
    // Wakes the writer for an early round.
    void Wake();
};

// The last event of a recording that reached its size limit.
inline constexpr std::string_view kSizeLimitNote = "\r\n[recording stopped: size limit]\r\n";

// The terminal recordings of the process: one asciicast v2 file per session in the configured
// directory (made 0700; files 0600), written by one thread of its own at least every
// kWritePeriod, so a crash of the process loses at most that much.
class Recordings {
  public:
    static constexpr std::chrono::milliseconds kWritePeriod{500};

    explicit Recordings(RecordingSettings settings);
    // Writes what is pending, closes the files and joins the writer.
    ~Recordings();
    Recordings(const Recordings&) = delete;
    Recordings& operator=(const Recordings&) = delete;

    const RecordingSettings& Settings() const { return settings_; }

    // A new recording; with a directory its file fileName is created there (it must not exist)
    // and begins with the header. An error when the directory or the file cannot be made.
    base::biz::Expected<std::shared_ptr<SessionRecording>> Open(const std::string& fileName,
                                                                int cols, int rows,
                                                                std::string_view title);

  private:
    void run();

    const RecordingSettings settings_;
    std::shared_ptr<WriterSignal> signal_ = std::make_shared<WriterSignal>();
    std::vector<std::shared_ptr<SessionRecording>> active_;  // under signal_->mu
    std::thread writer_;
};

}  // namespace devops::machine::recording
