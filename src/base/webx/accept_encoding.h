#pragma once

#include <string_view>

namespace base::webx {

// Whether a request's Accept-Encoding value (RFC 9110 §12.5.3) takes gzip: named (or
// x-gzip, or "*" when gzip is not named) with a weight above zero.
bool AcceptsGzip(std::string_view acceptEncoding);

}  // namespace base::webx
