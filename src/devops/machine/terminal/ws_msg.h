#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/biz/error.h"

namespace devops::machine {

// One message from the browser's terminal, a JSON object.
struct WsMsg {
    std::string Type;       // "cmd" or "resize"; anything else is ignored
    std::string Msg;        // cmd: the characters typed, sent to the shell unchanged
    std::int64_t Cols = 0;  // resize: width in columns
    std::int64_t Rows = 0;  // resize: height in rows
};

// Decodes text into msg. Keys type, msg, cols and rows are matched ignoring ASCII case (the
// later of two keys for one field wins), other keys and null values are skipped. Text that is
// not one JSON value fills nothing; a top-level value that is not an object fills nothing; a
// value of the wrong type for its field (a text cols, a fraction, an integer beyond 64 bits)
// leaves only that field as it was. Each of these faults gives an error (the first one met)
// describing it; decoding goes on past type faults.
base::biz::Expected<> DecodeWsMsg(std::string_view text, WsMsg& msg);

}  // namespace devops::machine
