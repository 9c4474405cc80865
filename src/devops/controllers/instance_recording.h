#pragma once

#include <cstdint>
#include <string>

#include "base/webx/http.h"
#include "devops/controllers/peer_recording.h"
#include "devops/controllers/services.h"

// Recordings between instances: a recording that is not on this instance's disk is fetched
// from the instance that made it, which serves its own over an internal route.
namespace devops::controllers {

// GET /internal/recordings/:file: the recording file of this instance (up to its last whole
// event), to another instance's signed call (base/ctx/instance_call.h). No token, no
// operation-log entry; plain answers: 403 for a call that is not signed as it should be, 404
// for a file this instance does not have.
void InstanceRecording(base::webx::RouterCtx& g, const Services& s);

// Fetches file from instance, found by the address it advertised (t_instance).
PeerRecording FetchInstanceRecording(const Services& s, const std::string& instance,
                                     const std::string& file);

// Whether name is one the server gives recordings (a plain file name below its directory).
bool IsRecordingName(const std::string& name);

}  // namespace devops::controllers
