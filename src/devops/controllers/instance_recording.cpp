/*
 * Moves session recordings between instances, with one function for each side of the call. The
 * fetching side finds the peer's advertised address, signs the request with the shared key and the
 * database's time, and hands it to FetchPeerRecording. The serving side checks that signature
 * before it looks at the file name, then answers with the file up to its last line feed. Both
 * sides need s.Calls and refuse when it is null.
 */
#include "devops/controllers/instance_recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/ctx/instance_call.h"
#include "base/mlog/logger.h"
#include "devops/controllers/terminal_audit.h"
#include "devops/models/instance.h"

namespace devops::controllers {
namespace {

using base::ctx::InstanceCallFault;

// The fetching side signs this path with the file name appended, and the serving side checks the
// path it receives, so this text and the registered route have to agree.
constexpr std::string_view kRoute = "/internal/recordings/";
// A recording grows by whole events after the limit is reached at most by one event's bytes.
constexpr std::uint64_t kLimitSlack = std::uint64_t{1} << 20;
constexpr std::chrono::seconds kFetchTimeout{30};

void plain(base::webx::RouterCtx& g, int status, std::string_view text) {
    g.Resp.SetHeader("Content-Type", "text/plain; charset=utf-8");
    g.Resp.SetHeader("Cache-Control", "no-store");
    g.Resp.CommitStatus(status);
    g.Resp.body = std::string(text);
}

// The word becomes the body of the 403 answer, which tells the calling instance why it was
// refused. None falls through to the empty text.
std::string_view faultWord(InstanceCallFault fault) {
    switch (fault) {
        case InstanceCallFault::Unsigned:
            return "unsigned";
        case InstanceCallFault::Stale:
            return "stale";
        case InstanceCallFault::BadSignature:
            return "bad signature";
        case InstanceCallFault::Replayed:
            return "replayed";
        case InstanceCallFault::Busy:
            return "busy";
        case InstanceCallFault::None:
            break;
    }
    return "";
}

// The bytes of the file up to and with its last line feed (a running session's writer may be
// mid-line).
std::uint64_t wholeLines(int fd, std::uint64_t size) {
    // Searches backwards in blocks, so a long recording is not read whole to find its end. With
    // 10000 bytes the first read covers 5904 to 9999, the next 1808 to 5903, the last 0 to 1807.
    // pread leaves the descriptor's offset where it was.
    char buf[4096];
    std::uint64_t end = size;
    while (end > 0) {
        const std::uint64_t from = end > sizeof buf ? end - sizeof buf : 0;
        const ssize_t n =
            ::pread(fd, buf, static_cast<std::size_t>(end - from), static_cast<off_t>(from));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A failed read, or a file that has become shorter than size, serves no bytes.
        if (n <= 0) {
            return 0;
        }
        for (ssize_t i = n; i > 0; --i) {
            if (buf[i - 1] == '\n') {
                // The result is a length, not an index: a line feed at buf[95] of the block from
                // 5904 gives i = 96 and thus 6000 bytes, line feed included.
                return from + static_cast<std::uint64_t>(i);
            }
        }
        end = from;
    }
    return 0;
}

}  // namespace

// "a.cast" passes; an empty name, "a/b", ".." and hidden files do not. Both the local read and the
// internal route rely on this before they join the name to the directory.
bool IsRecordingName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name[0] != '.';
}

void InstanceRecording(base::webx::RouterCtx& g, const Services& s) {
    if (s.Calls == nullptr) {
        plain(g, 404, "");
        return;
    }
    // Signer and checker both take the time from the shared database, so a call does not turn
    // stale because two machines' clocks differ.
    auto now = models::DatabaseSeconds(s.AppDb);
    if (now.has_error()) {
        plain(g, 503, "database: " + now.error().Message());
        return;
    }
    const InstanceCallFault fault =
        s.Calls->Check(g.Req.method, g.Req.path, g.Req.Header(base::ctx::kInstanceCallTimeHeader),
                       g.Req.Header(base::ctx::kInstanceCallNonceHeader),
                       g.Req.Header(base::ctx::kInstanceCallSignatureHeader), *now);
    // This comes before the file is looked up, so a caller without a valid signature cannot tell
    // existing recordings from missing ones.
    if (fault != InstanceCallFault::None) {
        plain(g, 403, faultWord(fault));
        return;
    }
    const std::string file(g.Param("file"));
    const std::string directory = s.Audit != nullptr ? s.Audit->Directory() : std::string();
    if (!IsRecordingName(file) || directory.empty()) {
        plain(g, 404, "");
        return;
    }
    const int fd = ::open((directory + "/" + file).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        plain(g, 404, "");
        return;
    }
    struct stat st {};
    // Opening read-only also succeeds on a directory, so the type is checked on the open
    // descriptor, which cannot be swapped for another file in between. The descriptor is still
    // ours on this path and has to be closed.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        plain(g, 404, "");
        return;
    }
    // The descriptor is handed to the response body and not closed here. The length is fixed now,
    // so events written later are not part of this answer.
    g.Resp.file = base::webx::FileBody(fd, wholeLines(fd, static_cast<std::uint64_t>(st.st_size)));
    g.Resp.SetHeader("Content-Type", "application/x-asciicast");
    g.Resp.SetHeader("Cache-Control", "no-store");
    g.Resp.CommitStatus(200);
}

PeerRecording FetchInstanceRecording(const Services& s, const std::string& instance,
                                     const std::string& file) {
    // The early returns below fill in Cause only and leave Answer at its default; SessionRecording
    // logs that cause.
    PeerRecording unreachable;
    if (s.Calls == nullptr) {
        unreachable.Cause = "calls between instances are off";
        return unreachable;
    }
    auto address = models::InstanceAddress(s.AppDb, instance);
    // Two cases end here: the lookup failed, or it worked and found no address for the instance.
    if (address.has_error() || !*address) {
        unreachable.Cause =
            address.has_error() ? address.error().Message() : "it advertised no address";
        return unreachable;
    }
    auto now = models::DatabaseSeconds(s.AppDb);
    if (now.has_error()) {
        unreachable.Cause = now.error().Message();
        return unreachable;
    }
    PeerRequest request;
    request.Address = **address;
    // One string is both signed and requested; if the two differed, the peer would compute another
    // signature and answer 403.
    request.Target = std::string(kRoute) + file;
    const auto call =
        base::ctx::SignInstanceCall(s.Calls->Key(), "GET", request.Target, instance, *now);
    request.Headers = {{std::string(base::ctx::kInstanceCallTimeHeader), call.Time},
                       {std::string(base::ctx::kInstanceCallNonceHeader), call.Nonce},
                       {std::string(base::ctx::kInstanceCallSignatureHeader), call.Signature}};
    // A negative limit is raised to 0 before the cast, which would otherwise turn it into a huge
    // unsigned number. With -1 only the slack of 1048576 bytes remains.
    request.Limit =
        static_cast<std::uint64_t>(std::max<std::int64_t>(s.Settings.RecordingLimit, 0)) +
        kLimitSlack;
    request.Timeout = kFetchTimeout;
    request.SpoolDirectory = s.Audit != nullptr ? s.Audit->Directory() : std::string();
    return FetchPeerRecording(request);
}

}  // namespace devops::controllers
