#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "base/biz/call_stack.h"
#include "base/biz/error.h"

namespace base::biz {

class BizError;

// What the handler chain caught, sorted into the kinds the envelope and the log tell apart.
struct Raised {
    // Biz: a BizError. Error: a Failure, another standard exception or a thrown text.
    // Other: anything else.
    enum class Kind { Biz, Error, Other };
    Kind kind = Kind::Other;
    std::int16_t code = 0;  // Biz only
    // Error: the kind of the Error a Failure was raised for; Other for the rest.
    ErrorCode failure = ErrorCode::Other;
    std::string message;   // Biz/Error: the text; Other: its printed form
    biz::CallStack stack;  // Error: where it was raised (where caught for foreign values)

    // Sorts the exception in flight; call only inside a catch block.
    static Raised FromCurrentException();
    // A business error caught as such: the common refusal, sorted without rethrowing it.
    static Raised FromBizError(const BizError& e);
};

}  // namespace base::biz
