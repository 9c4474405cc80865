#pragma once

#include <string>

#include "base/biz/error.h"

namespace devops::machine {

// Trusts one host key in an OpenSSH known-hosts file: entryLine is a plain entry as ssh-keyscan
// writes it ("host type base64", "[host]:port type base64" for other ports). Every earlier key
// of that host (plain names, also inside a list, and hashed "|1|…" names) is removed, other
// lines and markers stay as they are, and the entry is appended. The file is rewritten
// atomically (a temporary file in its directory, then rename) under a lock shared by the
// threads of this process and, through flock on "<path>.lock", by other processes. A missing
// file is created with mode 0600; an existing one keeps its mode.
base::biz::Expected<> TrustHostKey(const std::string& path, const std::string& entryLine);

}  // namespace devops::machine
