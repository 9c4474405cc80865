// The access-token check on arbitrary Authorization values; nothing but a token signed with
// the key may pass.
#include "base/ctx/token.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::string_view kKey = "fuzz-key-0123456789abcdef";
    // The result holds an account or an error, never both; what is looked for is a crash.
    (void)base::ctx::ParseToken(fuzz::Text(data, size), kKey, 1'700'000'000);
    return 0;
}
