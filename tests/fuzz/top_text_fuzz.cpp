// The parser of top's output, as a machine (or anyone controlling one) may print it.
#include "base/biz/biz_error.h"
#include "base/biz/failure.h"
#include "devops/machine/probes/top_text.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::Text(data, size);
    (void)devops::machine::NormalizeTopText(text);
    try {
        (void)devops::machine::ParseTop(text);
    } catch (const base::biz::BizError&) {
    } catch (const base::biz::Failure&) {
    }
    return 0;
}
