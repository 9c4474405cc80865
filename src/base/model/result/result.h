#pragma once

#include <cstdint>
#include <string>

#include "base/model/json/json.h"

namespace base::model {

// The envelope of every API answer.
struct Result {
    std::int16_t Code = 0;
    std::string Msg;
    Any Data;

    bool IsSuccess() const { return Code == 200; }
    // The envelope's JSON; on a value that cannot be written, prints "data转json错误" on
    // standard output and returns "".
    std::string ToJson() const;
};
OPS_RECORD(Result, (), (Code, Msg, Data))

Result Success(Any data = {});
Result ServerError();
Result Error(std::int16_t code, std::string msg);

}  // namespace base::model
