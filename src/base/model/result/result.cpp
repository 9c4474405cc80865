/*
 * Builds the API envelopes and their JSON; an empty string from ToJson means that serializing
 * failed.
 */
#include "base/model/result/result.h"

#include <cstdio>

namespace base::model {

std::string Result::ToJson() const {
    try {
        // The qualifier is needed, since plain ToJson would find this member.
        return model::ToJson(*this);
    } catch (const JsonError&) {
        std::puts("data转json错误");
        std::fflush(stdout);
        return {};
    }
}

Result Success(Any data) { return Result{200, "success", std::move(data)}; }
Result ServerError() { return Result{500, "server error", {}}; }
Result Error(std::int16_t code, std::string msg) { return Result{code, std::move(msg), {}}; }

}  // namespace base::model
