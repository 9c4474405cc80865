#pragma once

#include <optional>

#include "base/biz/call_stack.h"

namespace base::biz {

// The stack noted on this thread when `object` (the address of a caught exception) was thrown,
// if it is the last exception of a foreign type (not a BizError or Failure, which carry their
// own) thrown here. Empty in builds that cannot see throws (the sanitizers take that hook).
std::optional<CallStack> ThrowSite(const void* object);

}  // namespace base::biz
