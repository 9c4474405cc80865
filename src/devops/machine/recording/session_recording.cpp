#include "devops/machine/recording/session_recording.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/mlog/logger.h"
#include "devops/machine/recording/asciicast.h"
#include "devops/machine/recording/recordings.h"

namespace devops::machine::recording {
namespace {

// Pending bytes beyond this wake the writer before its period ends.
constexpr std::size_t kWakeBytes = std::size_t{1024} * 1024;
// A writer buffer that grew beyond this for one large round is given back afterwards.
constexpr std::size_t kKeepCapacity = std::size_t{1024} * 1024;

// The most bytes the closing note of a full recording takes (its time has at most 10 digits
// before the point: over 300 years).
std::size_t noteBytes() {
    static const std::size_t n = [] {
        std::string line;
        AppendAsciicastEvent(line, 9999999999.999999, 'o', kSizeLimitNote);
        return line.size();
    }();
    return n;
}

void shrink(std::string& s) {
    if (s.capacity() > kKeepCapacity) {
        std::string().swap(s);
    }
    s.clear();
}

}  // namespace

SessionRecording::SessionRecording(std::shared_ptr<WriterSignal> signal, int fd,
                                   std::string fileName, std::int64_t limitBytes, bool recordInput)
    : signal_(std::move(signal)),
      fd_(fd),
      fileName_(std::move(fileName)),
      limitBytes_(limitBytes),
      recordInput_(recordInput) {
    if (fd_ < 0) {
        pending_.closed = true;  // nothing to write to
    }
}

SessionRecording::~SessionRecording() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void SessionRecording::Output(std::string_view bytes) { record('o', bytes); }

void SessionRecording::OutputTaking(std::string& bytes) { record('o', bytes, &bytes); }

void SessionRecording::Input(std::string_view bytes) {
    if (recordInput_) {
        record('i', bytes);
    }
}

void SessionRecording::Resize(int cols, int rows) { record('r', fmt::format("{}x{}", cols, rows)); }

void SessionRecording::Close() {
    {
        std::lock_guard lk(mu_);
        pending_.closed = true;
    }
    signal_->Wake();  // a closed session's file is complete at once, not after the period
}

void SessionRecording::record(char code, std::string_view data, std::string* take) {
    if (data.empty()) {
        return;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    bool wake = false;
    {
        std::lock_guard lk(mu_);
        if (pending_.closed || pending_.overflowed) {
            return;
        }
        // An event is never shorter in the file than in memory, so one beyond the limit can
        // never be written: it is not kept either, which bounds the memory held for a session
        // whose writer is behind.
        if (accepted_ + static_cast<std::int64_t>(data.size()) > limitBytes_) {
            pending_.overflowed = true;
            return;
        }
        try {
            pending_.events.push_back({seconds, code, pending_.bytes.size(), data.size()});
            if (take != nullptr && pending_.bytes.empty()) {
                // The writer took everything before: a large flush costs no copy.
                pending_.bytes.swap(*take);
                take->clear();
            } else {
                pending_.bytes.append(data);
            }
        } catch (const std::bad_alloc&) {
            pending_.events.resize(pending_.events.size() - 1);
            return;  // this event is lost; the session goes on
        }
        accepted_ += static_cast<std::int64_t>(data.size());
        if (!wakeAsked_ && pending_.bytes.size() >= kWakeBytes) {
            wakeAsked_ = wake = true;
        }
    }
    if (wake) {
        signal_->Wake();
    }
}

void SessionRecording::takeBatch(Batch& out) {
    out.events.clear();
    out.bytes.clear();
    std::lock_guard lk(mu_);
    std::swap(out, pending_);
    pending_.closed = out.closed;
    pending_.overflowed = out.overflowed;
    wakeAsked_ = false;
}

bool SessionRecording::writeBatch(const Batch& batch, std::string& scratch) {
    if (fd_ < 0 || stopped_) {
        return false;
    }
    scratch.clear();
    const auto limit = static_cast<std::size_t>(limitBytes_);
    auto full = [&] {
        return static_cast<std::size_t>(written_) + scratch.size() + noteBytes() > limit;
    };
    for (const Event& e : batch.events) {
        const std::size_t before = scratch.size();
        AppendAsciicastEvent(scratch, e.seconds, e.code,
                             std::string_view(batch.bytes).substr(e.offset, e.size));
        if (full()) {
            scratch.resize(before);
            stopped_ = true;
            break;
        }
    }
    if (batch.overflowed) {
        stopped_ = true;
    }
    if (stopped_) {
        const double now = std::chrono::duration<double>(Clock::now() - start_).count();
        AppendAsciicastEvent(scratch, now, 'o', kSizeLimitNote);
        std::lock_guard lk(mu_);
        pending_.closed = true;  // nothing more is kept for this file
    }
    if (!scratch.empty() && !writeAll(scratch)) {
        stopped_ = true;
    }
    shrink(scratch);
    if (stopped_ || batch.closed) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

bool SessionRecording::writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            base::mlog::Log().Error(
                fmt::format("recording {} write failed: {}", fileName_, std::strerror(errno)));
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        written_ += n;
    }
    return true;
}

}  // namespace devops::machine::recording
