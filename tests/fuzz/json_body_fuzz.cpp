// The request body decoder on arbitrary bodies, for a form of text fields and one of an
// integer field.
#include "base/biz/biz_error.h"
#include "base/webx/bind.h"
#include "devops/controllers/form/db_sql_save_form.h"
#include "devops/controllers/form/login_form.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

template <class Form>
void bind(std::string_view body) {
    base::webx::HttpRequest req;
    req.method = "POST";
    req.body = body;
    base::webx::HttpResponse resp;
    base::webx::RouterCtx ctx{req, resp};
    Form form;
    try {
        base::webx::BindJsonAndValid(ctx, form);
    } catch (const base::biz::BizError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bind<devops::controllers::form::LoginForm>(fuzz::Text(data, size));
    bind<devops::controllers::form::DbSqlSaveForm>(fuzz::Text(data, size));
    return 0;
}
