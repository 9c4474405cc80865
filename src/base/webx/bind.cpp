#include "base/webx/bind.h"

#include <fmt/format.h>

#include <boost/json/basic_parser_impl.hpp>
#include <optional>

#include "base/biz/biz_error.h"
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

// Whether a body key names a form field when letter case is ignored. Besides ASCII case, the
// Kelvin sign folds to k and the long s to s, as Unicode simple case folding has it.
bool equalFold(std::string_view field, std::string_view key) {
    std::size_t k = 0;
    for (char f : field) {
        char lower = f >= 'A' && f <= 'Z' ? static_cast<char>(f - 'A' + 'a') : f;
        if (k < key.size()) {
            char c = key[k];
            char keyLower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            if (keyLower == lower) {
                ++k;
                continue;
            }
        }
        if (lower == 'k' && key.substr(k, 3) == "\xe2\x84\xaa") {
            k += 3;
        } else if (lower == 's' && key.substr(k, 2) == "\xc5\xbf") {
            k += 2;
        } else {
            return false;
        }
    }
    return k == key.size();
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

enum class JsonKind { Object, Array, String, Number, Bool, Null };

std::string_view kindWord(JsonKind kind) {
    switch (kind) {
        case JsonKind::Object:
            return "object";
        case JsonKind::Array:
            return "array";
        case JsonKind::String:
            return "string";
        case JsonKind::Number:
            return "number";
        case JsonKind::Bool:
            return "bool";
        case JsonKind::Null:
            return "null";
    }
    return "value";
}

// Fills a form from the parser's events. Only the members of the top-level object are
// decoded; nested values are walked over. The first type error is kept, decoding goes on.
class FormDecoder {
  public:
    using error_code = boost::system::error_code;
    using string_view = boost::json::string_view;
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

    FormDecoder(std::string_view formName, const std::vector<detail::FormField>& fields)
        : formName_(formName), fields_(fields) {}

    const std::string& TypeError() const { return typeError_; }

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_object_begin(error_code&) {
        value(JsonKind::Object, {});
        ++depth_;
        return true;
    }
    bool on_object_end(std::size_t, error_code&) {
        --depth_;
        return true;
    }
    bool on_array_begin(error_code&) {
        value(JsonKind::Array, {});
        ++depth_;
        return true;
    }
    bool on_array_end(std::size_t, error_code&) {
        --depth_;
        return true;
    }
    bool on_key_part(string_view s, std::size_t, error_code&) {
        if (atMember()) {
            part_.append(s.data(), s.size());
        }
        return true;
    }
    bool on_key(string_view s, std::size_t, error_code&) {
        if (atMember()) {
            part_.append(s.data(), s.size());
            current_ = match(part_);
            part_.clear();
        }
        return true;
    }
    bool on_string_part(string_view s, std::size_t, error_code&) {
        if (atMember()) {
            part_.append(s.data(), s.size());
        }
        return true;
    }
    bool on_string(string_view s, std::size_t, error_code&) {
        if (atMember()) {
            part_.append(s.data(), s.size());
        }
        value(JsonKind::String, part_);
        part_.clear();
        return true;
    }
    bool on_number_part(string_view s, error_code&) {
        number_.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t, string_view s, error_code&) { return number(s); }
    bool on_uint64(std::uint64_t, string_view s, error_code&) { return number(s); }
    bool on_double(double, string_view s, error_code&) { return number(s); }
    bool on_bool(bool, error_code&) {
        value(JsonKind::Bool, {});
        return true;
    }
    bool on_null(error_code&) {
        value(JsonKind::Null, {});
        return true;
    }
    bool on_comment_part(string_view, error_code&) { return true; }
    bool on_comment(string_view, error_code&) { return true; }

  private:
    // Inside the top-level object, where keys and values are the form's members.
    bool atMember() const { return formObject_ && depth_ == 1; }

    const detail::FormField* match(std::string_view key) const {
        for (const auto& f : fields_) {
            if (f.name == key) {
                return &f;
            }
        }
        for (const auto& f : fields_) {
            if (equalFold(f.name, key)) {
                return &f;
            }
        }
        return nullptr;
    }

    bool number(string_view s) {
        number_.append(s.data(), s.size());
        value(JsonKind::Number, number_);
        number_.clear();
        return true;
    }

    void value(JsonKind kind, std::string_view text) {
        if (depth_ == 0) {
            if (kind == JsonKind::Object) {
                formObject_ = true;
            } else if (kind != JsonKind::Null) {
                keepTypeError(fmt::format("json: cannot unmarshal {} into Go value of type form.{}",
                                          kindWord(kind), formName_));
            }
            return;
        }
        if (!atMember() || current_ == nullptr || kind == JsonKind::Null) {
            return;
        }
        const detail::FormField& f = *current_;
        if (f.text != nullptr) {
            if (kind == JsonKind::String) {
                *f.text = utils::ValidUtf8(text);
            } else {
                fieldTypeError(kindWord(kind), f.name, "string");
            }
            return;
        }
        if (kind == JsonKind::Number) {
            if (auto v = parseInt64(text)) {
                *f.integer = *v;
            } else {
                fieldTypeError(fmt::format("number {}", text), f.name, "int64");
            }
            return;
        }
        fieldTypeError(kindWord(kind), f.name, "int64");
    }

    void fieldTypeError(std::string_view what, std::string_view field, std::string_view type) {
        keepTypeError(fmt::format("json: cannot unmarshal {} into Go struct field {}.{} of type {}",
                                  what, formName_, field, type));
    }
    void keepTypeError(std::string message) {
        if (typeError_.empty()) {
            typeError_ = std::move(message);
        }
    }

    std::string_view formName_;
    const std::vector<detail::FormField>& fields_;
    std::size_t depth_ = 0;
    bool formObject_ = false;
    const detail::FormField* current_ = nullptr;
    std::string part_;    // the key or string being read
    std::string number_;  // the text of the number being read
    std::string typeError_;
};

std::string decodeFault(std::string_view body, std::string_view formName,
                        const std::vector<detail::FormField>& fields) {
    JsonScan scan = ScanFirstJsonValue(body);
    if (scan.fault) {
        return *scan.fault;
    }
    boost::json::parse_options opt;
    opt.max_depth = 10001;  // the scan already refused deeper nesting
    opt.allow_invalid_utf8 = true;
    boost::json::basic_parser<FormDecoder> parser(opt, formName, fields);
    std::string copy;
    std::string_view value = pairSurrogates(body.substr(0, scan.end), copy);
    boost::system::error_code ec;
    parser.write_some(false, value.data(), value.size(), ec);
    if (ec) {
        return ec.message();
    }
    return parser.handler().TypeError();
}

}  // namespace

namespace detail {

void BindBody(RouterCtx& ctx, std::string_view formName, const std::vector<FormField>& fields) {
    std::string fault = decodeFault(ctx.Req.body, formName, fields);
    if (fault.empty()) {
        return;
    }
    // The status is committed first so that the error envelope written later keeps it.
    ctx.Resp.CommitStatus(400);
    ctx.Resp.SetHeader("Content-Type", kTextContentType);
    ctx.Abort();
    throw biz::NewBizErr(std::move(fault));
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
