#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/webx/http.h"

// Fetches a recording from the instance that made it, over its internal route.
namespace devops::controllers {

enum class PeerAnswer {
    Served,       // File holds the recording
    NotThere,     // the instance answered that it has no such file
    Unreachable,  // no answer, a refusal or a failure; Cause says which
};

struct PeerRecording {
    PeerAnswer Answer = PeerAnswer::Unreachable;
    base::webx::FileBody File;  // open and at its start when Served
    std::string Cause;
};

struct PeerRequest {
    std::string Address;  // "host:port" or "[v6]:port"
    std::string Target;   // the path
    std::vector<std::pair<std::string, std::string>> Headers;
    std::uint64_t Limit = 0;                                      // most bytes of the body
    std::chrono::milliseconds Timeout{std::chrono::seconds(30)};  // for all of it
    std::string SpoolDirectory;  // where the body waits on disk (unlinked); empty: /tmp
};

// GETs request.Target from request.Address; the body goes to an unlinked file as it arrives, so
// a large recording never sits in memory. Blocks the calling thread (marked as waiting).
PeerRecording FetchPeerRecording(const PeerRequest& request);

}  // namespace devops::controllers
