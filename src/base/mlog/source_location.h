#pragma once

// std::source_location needs a compiler builtin that clang has only from version 15; Debian
// 12's clang 14 (the fuzzing build) gets the same members from the experimental type.
#if defined(__clang__) && __clang_major__ < 15
#include <experimental/source_location>
namespace base::mlog {
using SourceLocation = std::experimental::source_location;
}
#else
#include <source_location>
namespace base::mlog {
using SourceLocation = std::source_location;
}
#endif
