#pragma once

#include "base/webx/http.h"

namespace base::middleware {

// Sets the five CORS headers on every answer that passes through it (replacing earlier
// values); an OPTIONS request ends right there with 204 and an empty body.
webx::HandlerFunc Cors();

}  // namespace base::middleware
