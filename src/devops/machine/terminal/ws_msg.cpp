#include "devops/machine/terminal/ws_msg.h"

#include <fmt/format.h>

#include <boost/json/error.hpp>
#include <vector>

#include "base/model/decode/json_fields.h"

namespace devops::machine {
namespace {

// The description of a type fault, as the log shows it.
std::string typeFaultText(const base::model::JsonTypeFault& fault) {
    std::string kind(fault.kind);
    if (fault.field == nullptr) {
        return fmt::format("cannot decode {} into WsMsg", kind);
    }
    if (kind == "number") {
        kind += " " + fault.number;
    }
    return fmt::format("cannot decode {} into WsMsg.{} of type {}", kind, fault.field->name,
                       fault.field->integer != nullptr ? "int" : "string");
}

}  // namespace

base::biz::Expected<> DecodeWsMsg(std::string_view text, WsMsg& msg) {
    // Filled on a copy: text that is not one JSON value fills nothing.
    WsMsg decoded = msg;
    const std::vector<base::model::JsonField> fields{{"type", &decoded.Type, nullptr},
                                                     {"msg", &decoded.Msg, nullptr},
                                                     {"cols", nullptr, &decoded.Cols},
                                                     {"rows", nullptr, &decoded.Rows}};
    // Typed bytes reach the shell as they came, whatever their encoding.
    const base::model::JsonFieldRules rules{base::model::JsonKeyMatch::AsciiCaseless,
                                            base::model::JsonTextBytes::AsIs};
    base::model::JsonFieldsOutcome out = base::model::DecodeJsonFields(text, fields, rules);
    if (out.syntaxFault.empty() && out.used != text.size()) {
        out.syntaxFault = boost::json::make_error_code(boost::json::error::extra_data).message();
    }
    if (!out.syntaxFault.empty()) {
        return base::biz::Error(out.syntaxFault);
    }
    msg = std::move(decoded);
    if (out.typeFault) {
        return base::biz::Error(typeFaultText(*out.typeFault));
    }
    return {};
}

}  // namespace devops::machine
