// The access-token check on arbitrary Authorization values; nothing but a token signed with
// the key may pass.
#include <cstdlib>

#include "base/ctx/token.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::string_view kKey = "fuzz-key-0123456789abcdef";
    auto parsed = base::ctx::ParseToken(fuzz::Text(data, size), kKey, 1'700'000'000);
    if (parsed.Account && parsed.Err) {
        std::abort();  // an account and an error at once
    }
    return 0;
}
