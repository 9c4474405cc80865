// The terminal's browser messages.
#include "devops/machine/terminal/ws_msg.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A new message per input, so no field carries over from the one before.
    devops::machine::WsMsg msg;
    (void)devops::machine::DecodeWsMsg(fuzz::Text(data, size), msg);
    return 0;
}
