#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/biz/biz_error.h"
#include "base/model/decode/json_fields.h"
#include "base/model/json/record.h"
#include "base/model/result/page.h"
#include "base/webx/http.h"

namespace base::webx {

namespace detail {

// Decodes the request body into the fields; see TryBindJson.
std::optional<biz::BizError> BindBody(RouterCtx& ctx, std::string_view formName,
                                      const std::vector<model::JsonField>& fields);

// The decoder's fields of form, in declaration order.
template <model::Record Form>
std::vector<model::JsonField> FormFields(Form& form) {
    std::vector<model::JsonField> fields;
    model::ForEachField(form, [&](std::string_view name, auto& member) {
        using M = std::remove_cvref_t<decltype(member)>;
        if constexpr (std::same_as<M, std::string>) {
            fields.push_back({name, &member, nullptr});
        } else if constexpr (std::same_as<M, std::int64_t>) {
            fields.push_back({name, nullptr, &member});
        } else {
            static_assert(sizeof(M) == 0, "form fields are std::string or std::int64_t");
        }
    });
    return fields;
}

}  // namespace detail

// Decodes the first JSON value of the request body into form: body keys fill the field of the
// same name, compared exactly first and otherwise ignoring letter case; unknown keys are
// skipped, a later key wins, null leaves a field as it was, and null as the whole body leaves
// the form untouched. Nothing beyond decoding is checked. On a fault the answer's status 400
// is committed with a text content type, the route is aborted and a BizError 400 carrying
// the reader's description ("EOF", "unexpected EOF", "json: cannot unmarshal ...") is
// returned. Form fields are text (std::string) or integers (std::int64_t).
template <model::Record Form>
[[nodiscard]] std::optional<biz::BizError> TryBindJson(RouterCtx& ctx, Form& form) {
    return detail::BindBody(ctx, model::RecordName<Form>(), detail::FormFields(form));
}

// TryBindJson, raising the BizError of a fault.
template <model::Record Form>
void BindJsonAndValid(RouterCtx& ctx, Form& form) {
    if (auto refusal = TryBindJson(ctx, form)) {
        throw std::move(*refusal);
    }
}

// The paging pair of the query: pageNum (default 1), then pageSize (default 10), unbounded.
// Raises BizError 400 "query param not int" for a value that is not an integer.
model::PageParam GetPageParam(RouterCtx& ctx);

// The first value of the query parameter name as a base-10 signed 64-bit integer (optional
// sign, ASCII digits); defaultValue when absent or empty. Raises BizError 400
// "query param not int" for anything else, including values out of range.
std::int64_t QueryInt(RouterCtx& ctx, std::string_view name, std::int64_t defaultValue);

}  // namespace base::webx
