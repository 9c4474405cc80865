#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "base/biz/call_stack.h"

namespace base::biz {

// What the handler chain caught, sorted into the kinds the envelope and the log tell apart.
struct Raised {
    enum class Kind { Biz, Error, Text, Other };
    Kind kind = Kind::Other;
    std::int16_t code = 0;  // Biz only
    std::string message;    // Biz/Error/Text: the text; Other: its printed form
    biz::CallStack stack;   // Error/Text: where it was raised (or caught)

    // Sorts the exception in flight; call only inside a catch block.
    static Raised FromCurrentException();
};

}  // namespace base::biz
