#pragma once

#include <string>
#include <string_view>

#include "base/webx/http.h"

namespace base::webx {

// Answers with the file at relPath (a decoded URL path, "/" first) below root: a directory
// with its index.html, never a listing; 404 with an empty body for anything missing, for ".."
// segments and for whatever resolves (through symbolic links) outside root. A file with a
// gzipped copy beside it (name.gz) is answered with the copy when the client takes gzip.
// Assets whose names carry their content's hash may be cached for a year, index.html is
// asked for again each time.
void ServeDirFile(RouterCtx& ctx, const std::string& root, std::string_view relPath);
// Answers with one configured file; 404 with an empty body when it is not a readable file.
void ServeFile(RouterCtx& ctx, const std::string& file);

}  // namespace base::webx
