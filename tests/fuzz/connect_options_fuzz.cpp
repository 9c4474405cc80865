// The connection option text of mysql.config and the registered databases' connection texts.
#include "base/model/mysql/connect_options.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::Text(data, size);
    base::model::ConnectOptions options;
    (void)base::model::ApplyOptionText(text, options);
    base::model::ConnectOptions fromDsn;
    (void)base::model::ParseMysqlDsn(text, fromDsn);
    return 0;
}
