#include "devops/machine/recording/recordings.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/utils/thread_name.h"
#include "devops/machine/recording/asciicast.h"

namespace devops::machine::recording {
namespace {

// Makes the directory (and its parents) when missing; a new leaf gets mode 0700.
base::biz::Expected<> makeDirectory(const std::string& dir) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) {
        return {};
    }
    auto parent = std::filesystem::path(dir).parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, ec);
    }
    // EEXIST counts as success because another session may make the directory between the check
    // above and this call.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return base::biz::Error(fmt::format("mkdir {}: {}", dir, std::strerror(errno)));
    }
    return {};
}

}  // namespace

void WriterSignal::Wake() {
    {
        // Setting the flag under the mutex keeps a wake from falling between the writer's test of
        // its condition and its sleep, where the notification would be lost.
        std::lock_guard lk(mu);
        woken = true;
    }
    cv.notify_one();
}

Recordings::Recordings(RecordingSettings settings) : settings_(std::move(settings)) {
    if (!settings_.directory.empty()) {
        writer_ = std::thread([this] {
            base::utils::NameThisThread("recordings");
            run();
        });
    }
}

Recordings::~Recordings() {
    {
        std::lock_guard lk(signal_->mu);
        signal_->stopping = true;
    }
    signal_->cv.notify_one();
    // Without a directory no thread was started, and joining it would throw.
    if (writer_.joinable()) {
        writer_.join();
    }
}

base::biz::Expected<std::shared_ptr<SessionRecording>> Recordings::Open(const std::string& fileName,
                                                                        int cols, int rows,
                                                                        std::string_view title) {
    auto make = [&](int fd, std::string name) {
        return std::shared_ptr<SessionRecording>(new SessionRecording(
            signal_, fd, std::move(name), settings_.limitBytes, settings_.recordInput));
    };
    if (settings_.directory.empty()) {
        return make(-1, "");
    }
    if (fileName.empty() || fileName.find('/') != std::string::npos || fileName[0] == '.') {
        return base::biz::Error("bad recording file name");
    }
    if (auto err = makeDirectory(settings_.directory); err.has_error()) {
        return err.error();
    }
    const std::string path = settings_.directory + "/" + fileName;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return base::biz::Error(fmt::format("open {}: {}", path, std::strerror(errno)));
    }
    auto recording = make(fd, fileName);
    // The header goes out at once, so the file is a valid recording from its first moment.
    std::string header;
    auto now = std::chrono::system_clock::now();
    AppendAsciicastHeader(
        header, cols, rows,
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count(), title);
    if (!recording->writeAll(header)) {
        return base::biz::Error("write " + path + " failed");
    }
    {
        std::lock_guard lk(signal_->mu);
        active_.push_back(recording);
    }
    signal_->cv.notify_one();  // the writer sleeps while there is no recording
    return recording;
}

void Recordings::run() {
    std::string scratch;
    for (;;) {
        std::vector<std::shared_ptr<SessionRecording>> round;
        bool stopping = false;
        {
            std::unique_lock lk(signal_->mu);
            auto due = [&] { return signal_->woken || signal_->stopping; };
            if (active_.empty()) {
                // Nothing to write: no rounds until a recording starts.
                signal_->cv.wait(lk, [&] { return due() || !active_.empty(); });
            } else {
                signal_->cv.wait_for(lk, kWritePeriod, due);
            }
            signal_->woken = false;
            stopping = signal_->stopping;
            round = active_;
        }
        std::vector<SessionRecording*> done;
        for (const auto& r : round) {
            SessionRecording::Batch batch;
            r->takeBatch(batch);
            if (!r->writeBatch(batch, scratch)) {
                done.push_back(r.get());
            }
        }
        if (!done.empty()) {
            std::lock_guard lk(signal_->mu);
            std::erase_if(active_, [&](const auto& r) {
                return std::find(done.begin(), done.end(), r.get()) != done.end();
            });
        }
        if (stopping) {
            return;
        }
    }
}

}  // namespace devops::machine::recording
