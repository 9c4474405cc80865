// Text template extraction: a template and a text, split at the input's first NUL byte.
#include "base/biz/failure.h"
#include "base/utils/map_value.h"
#include "base/utils/str_template.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [tmpl, text] = fuzz::SplitAtNul(fuzz::Text(data, size));
    base::utils::ValueMap values;
    try {
        base::utils::ReverStrTemplate(tmpl, text, values);
    } catch (const base::biz::Failure&) {
    }
    (void)base::utils::StrTrim(text);
    (void)base::utils::UnicodeIndex(text, tmpl);
    return 0;
}
