#include "devops/machine/terminal/ws_msg.h"

#include <fmt/format.h>

#include <boost/json/basic_parser_impl.hpp>
#include <cstddef>
#include <optional>

namespace devops::machine {
namespace {

namespace json = boost::json;

enum class Field { None, Type, Msg, Cols, Rows };

bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

Field fieldOf(std::string_view key) {
    if (sameLetters(key, "type")) {
        return Field::Type;
    }
    if (sameLetters(key, "msg")) {
        return Field::Msg;
    }
    if (sameLetters(key, "cols")) {
        return Field::Cols;
    }
    if (sameLetters(key, "rows")) {
        return Field::Rows;
    }
    return Field::None;
}

std::string_view fieldName(Field f) {
    switch (f) {
        case Field::Type:
            return "type";
        case Field::Msg:
            return "msg";
        case Field::Cols:
            return "cols";
        case Field::Rows:
            return "rows";
        case Field::None:
            break;
    }
    return "";
}

// Fills a WsMsg from the parser's events. Values only count at depth 1 (the members of the
// top-level object); everything nested deeper is skipped.
class Handler {
  public:
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    explicit Handler(WsMsg start) : msg(std::move(start)) {}

    WsMsg msg;
    std::optional<std::string> typeError;

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }

    bool on_object_begin(json::error_code&) {
        if (depth_ == 0) {
            topIsObject_ = true;
        } else {
            valueOfWrongKind("object");
        }
        ++depth_;
        return true;
    }
    bool on_object_end(std::size_t, json::error_code&) {
        --depth_;
        return true;
    }
    bool on_array_begin(json::error_code&) {
        valueOfWrongKind("array");
        ++depth_;
        return true;
    }
    bool on_array_end(std::size_t, json::error_code&) {
        --depth_;
        return true;
    }

    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        if (depth_ == 1) {
            key_.append(s.data(), s.size());
        }
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        if (depth_ == 1) {
            key_.append(s.data(), s.size());
            field_ = fieldOf(key_);
            key_.clear();
        }
        return true;
    }

    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        if (atField()) {
            text_.append(s.data(), s.size());
        }
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code&) {
        if (depth_ == 0) {
            valueOfWrongKind("string");
        }
        if (!atField()) {
            return true;
        }
        text_.append(s.data(), s.size());
        if (field_ == Field::Type) {
            msg.Type = std::move(text_);
        } else if (field_ == Field::Msg) {
            msg.Msg = std::move(text_);
        } else {
            valueOfWrongKind("string");
        }
        text_.clear();
        return true;
    }

    bool on_number_part(json::string_view s, json::error_code&) {
        if (atField()) {
            number_.append(s.data(), s.size());
        }
        return true;
    }
    bool on_int64(std::int64_t i, json::string_view s, json::error_code&) {
        if (depth_ == 0) {
            valueOfWrongKind("number");
        }
        if (!atField()) {
            return true;
        }
        if (field_ == Field::Cols) {
            msg.Cols = i;
        } else if (field_ == Field::Rows) {
            msg.Rows = i;
        } else {
            number(s);
        }
        number_.clear();
        return true;
    }
    bool on_uint64(std::uint64_t, json::string_view s, json::error_code&) {
        if (depth_ == 0) {
            valueOfWrongKind("number");
        } else if (atField()) {
            number(s);  // beyond the signed 64-bit range
        }
        return true;
    }
    bool on_double(double, json::string_view s, json::error_code&) {
        if (depth_ == 0) {
            valueOfWrongKind("number");
        } else if (atField()) {
            number(s);  // a fraction or an exponent
        }
        return true;
    }
    bool on_bool(bool, json::error_code&) {
        valueOfWrongKind("bool");
        return true;
    }
    bool on_null(json::error_code&) { return true; }  // leaves the field as it was
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

    bool TopIsObject() const { return topIsObject_; }

  private:
    bool atField() const { return depth_ == 1 && field_ != Field::None; }

    void number(json::string_view last) {
        number_.append(last.data(), last.size());
        valueOfWrongKind("number " + number_);
        number_.clear();
    }

    // A value that its field cannot take (or, at the top, a document that is no object).
    void valueOfWrongKind(const std::string& kind) {
        if (typeError) {
            return;
        }
        if (depth_ == 0) {
            typeError = fmt::format("cannot decode {} into WsMsg", kind);
        } else if (atField()) {
            bool integer = field_ == Field::Cols || field_ == Field::Rows;
            typeError = fmt::format("cannot decode {} into WsMsg.{} of type {}", kind,
                                    fieldName(field_), integer ? "int" : "string");
        }
    }

    int depth_ = 0;
    bool topIsObject_ = false;
    Field field_ = Field::None;
    std::string key_;
    std::string text_;
    std::string number_;
};

}  // namespace

base::biz::Expected<> DecodeWsMsg(std::string_view text, WsMsg& msg) {
    json::parse_options options;
    // Typed bytes reach the shell as they came, whatever their encoding.
    options.allow_invalid_utf8 = true;
    json::basic_parser<Handler> parser(options, msg);
    json::error_code ec;
    std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (!ec && used != text.size()) {
        ec = json::error::extra_data;
    }
    if (ec) {
        return base::biz::Error(ec.message());
    }
    Handler& h = parser.handler();
    if (h.TopIsObject()) {
        msg = std::move(h.msg);
    }
    if (h.typeError) {
        return base::biz::Error(*h.typeError);
    }
    return {};
}

}  // namespace devops::machine
