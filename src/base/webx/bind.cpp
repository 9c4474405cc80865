#include "base/webx/bind.h"

#include <fmt/format.h>

#include <optional>

#include "base/biz/biz_error.h"
#include "base/model/decode/json_fields.h"
#include "base/utils/integer_text.h"
#include "base/utils/utf8.h"
#include "base/webx/json_scan.h"

namespace base::webx {
namespace {

constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";

// A base-10 signed 64-bit integer: one optional sign, then ASCII digits and nothing else.
std::optional<std::int64_t> parseInt64(std::string_view s) {
    const auto r = utils::ParseSignedText(s, utils::IntegerSyntax::Decimal);
    return r.fault == utils::IntegerFault::None ? std::optional(r.value) : std::nullopt;
}

// The code unit of a \uXXXX escape starting at text[i], or -1.
int escapedUnit(std::string_view text, std::size_t i) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') {
        return -1;
    }
    int unit = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        int h = utils::HexDigitValue(text[k]);
        if (h < 0) {
            return -1;
        }
        unit = unit * 16 + h;
    }
    return unit;
}

// A well-formed JSON text with every unpaired surrogate escape replaced by \ufffd, which
// is how it decodes; text itself (no copy) when there is none.
std::string_view pairSurrogates(std::string_view text, std::string& copy) {
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (!inString) {
            inString = c == '"';
            continue;
        }
        if (c == '"') {
            inString = false;
            continue;
        }
        if (c != '\\') {
            continue;
        }
        int unit = escapedUnit(text, i);
        if (unit < 0xd800 || unit > 0xdfff) {
            ++i;  // skips the escaped character
            continue;
        }
        int next = escapedUnit(text, i + 6);
        if (unit < 0xdc00 && next >= 0xdc00 && next <= 0xdfff) {
            i += 11;
            continue;
        }
        if (copy.empty()) {
            copy.assign(text);
        }
        copy.replace(i, 6, "\\ufffd");
        text = copy;
        i += 5;
    }
    return text;
}

// The reader's description of the first type fault, in the words of the Go reader.
std::string typeFaultText(const model::JsonTypeFault& fault, std::string_view formName) {
    if (fault.field == nullptr) {
        return fmt::format("json: cannot unmarshal {} into Go value of type form.{}", fault.kind,
                           formName);
    }
    const bool integer = fault.field->integer != nullptr;
    std::string what(fault.kind);
    if (integer && fault.kind == "number") {
        what += " " + fault.number;
    }
    return fmt::format("json: cannot unmarshal {} into Go struct field {}.{} of type {}", what,
                       formName, fault.field->name, integer ? "int64" : "string");
}

std::string decodeFault(std::string_view body, std::string_view formName,
                        const std::vector<model::JsonField>& fields) {
    JsonScan scan = ScanFirstJsonValue(body);
    if (scan.fault) {
        return *scan.fault;
    }
    std::string copy;
    std::string_view value = pairSurrogates(body.substr(0, scan.end), copy);
    // The scan already refused deeper nesting.
    const model::JsonFieldRules rules{model::JsonKeyMatch::ExactThenFolded,
                                      model::JsonTextBytes::ValidUtf8, 10001};
    model::JsonFieldsOutcome out = model::DecodeJsonFields(value, fields, rules);
    if (!out.syntaxFault.empty()) {
        return out.syntaxFault;
    }
    return out.typeFault ? typeFaultText(*out.typeFault, formName) : std::string();
}

}  // namespace

namespace detail {

std::optional<biz::BizError> BindBody(RouterCtx& ctx, std::string_view formName,
                                      const std::vector<model::JsonField>& fields) {
    std::string fault = decodeFault(ctx.Req.body, formName, fields);
    if (fault.empty()) {
        return std::nullopt;
    }
    // The status is committed first so that the error envelope written later keeps it.
    ctx.Resp.CommitStatus(400);
    ctx.Resp.SetHeader("Content-Type", kTextContentType);
    ctx.Abort();
    return biz::NewBizErr(std::move(fault));
}

}  // namespace detail

model::PageParam GetPageParam(RouterCtx& ctx) {
    model::PageParam param;
    param.PageNum = QueryInt(ctx, "pageNum", 1);
    param.PageSize = QueryInt(ctx, "pageSize", 10);
    return param;
}

std::int64_t QueryInt(RouterCtx& ctx, std::string_view name, std::int64_t defaultValue) {
    std::string value = ctx.Req.Query(name).value_or(std::string());
    if (value.empty()) {
        return defaultValue;
    }
    auto parsed = parseInt64(value);
    if (!parsed) {
        throw biz::NewBizErr("query param not int");
    }
    return *parsed;
}

}  // namespace base::webx
