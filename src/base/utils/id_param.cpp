/*
 * Maps an unreadable text to 0 and keeps the bound that accompanies a Range fault.
 */
#include "base/utils/id_param.h"

#include "base/utils/integer_text.h"

namespace base::utils {

std::int64_t ParseIdParam(std::string_view text) {
    const auto r = ParseSignedText(text, IntegerSyntax::Decimal);
    return r.fault == IntegerFault::Syntax ? 0 : r.value;
}

}  // namespace base::utils
