#pragma once

#include "base/biz/raised.h"
#include "base/model/json/json.h"
#include "base/webx/http.h"

namespace base::webx {

// Writes the success envelope with data. Throws model::JsonError when data cannot be
// written; nothing is written then.
void SuccessRes(RouterCtx& ctx, const model::Any& data);
// Writes the error envelope for a raised value and logs it unless it is a business error.
void ErrorRes(RouterCtx& ctx, const biz::Raised& err);

}  // namespace base::webx
