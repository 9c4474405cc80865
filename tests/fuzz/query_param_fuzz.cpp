// Query strings and path parameters: URL decoding, parameter look-up, the paging pair,
// QueryInt and numeric path parameters.
#include "base/biz/biz_error.h"
#include "base/utils/id_param.h"
#include "base/utils/url.h"
#include "base/webx/bind.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::Text(data, size);
    (void)base::utils::UrlDecode(text, true);
    (void)base::utils::UrlDecode(text, false);
    (void)base::utils::QueryValue(text, "pageNum");
    // A BizError is a normal refusal of bad input, while any other exception escapes and counts as
    // a crash. Each parser has its own try block, so a refusal by one does not keep the input from
    // the next.
    try {
        (void)base::utils::ParseIdParam(text);
    } catch (const base::biz::BizError&) {
    }

    base::webx::HttpRequest req;
    req.method = "GET";
    // The query gets the raw bytes, so the look-ups below also meet broken escapes.
    req.rawQuery = text;
    base::webx::HttpResponse resp;
    base::webx::RouterCtx ctx{req, resp};
    try {
        (void)base::webx::GetPageParam(ctx);
    } catch (const base::biz::BizError&) {
    }
    try {
        (void)base::webx::QueryInt(ctx, "cols", 80);
    } catch (const base::biz::BizError&) {
    }
    return 0;
}
