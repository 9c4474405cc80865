#include "devops/db/db_check.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <utility>

#include "base/model/mysql/connect_options.h"
#include "base/model/mysql/mysql_conn.h"
#include "devops/db/db_instance.h"
#include "devops/models/secret_box.h"

namespace devops::db {
namespace {

constexpr auto kStepLimit = std::chrono::seconds(4);

// The client's error number of an "Error <n> (<state>): <message>" text; 0 when none.
unsigned errorNumber(std::string_view text) {
    constexpr std::string_view kPrefix = "Error ";
    unsigned n = 0;
    if (text.starts_with(kPrefix)) {
        std::from_chars(text.data() + kPrefix.size(), text.data() + text.size(), n);
    }
    return n;
}

DbOutcome outcomeOf(const std::string& text) {
    switch (errorNumber(text)) {
        case 1045:  // access denied for user
            return DbOutcome::Authentication;
        case 1044:  // access denied to the database
        case 1049:  // unknown database
            return DbOutcome::NoDatabase;
        case 2002:
        case 2003:
        case 2005:
            if (text.find("(110)") != std::string::npos ||
                text.find("imeout") != std::string::npos) {
                return DbOutcome::Timeout;
            }
            return DbOutcome::Unreachable;
        case 2013:  // lost connection while reading the greeting
            return DbOutcome::Timeout;
        default:
            return DbOutcome::Failed;
    }
}

}  // namespace

DbCheck CheckDb(const models::Db& d, const std::optional<models::SecretBox>& secrets,
                std::function<base::biz::Expected<base::model::HandedStream>()> streams) {
    auto password = models::RevealStoredSecret(d.Password, secrets, models::SecretBindingOf(d));
    if (password.has_error()) {
        return {DbOutcome::Failed, password.error().Message()};
    }
    models::Db plain = d;
    plain.Password = std::move(*password);
    base::model::ConnectOptions options;
    if (auto err = base::model::ParseMysqlDsn(detail::getDsn(plain), options); err.has_error()) {
        return {DbOutcome::Failed, "the row does not make a connection text"};
    }
    options.connectTimeout = kStepLimit;
    options.readTimeout = kStepLimit;
    options.writeTimeout = kStepLimit;
    // The tunnel is opened apart, so that its failure is told from the database's.
    std::optional<base::model::HandedStream> opened;
    if (streams) {
        auto stream = streams();
        if (stream.has_error()) {
            return {DbOutcome::Tunnel, stream.error().Message()};
        }
        opened = std::move(*stream);
        options.openStream = [&opened]() -> base::biz::Expected<base::model::HandedStream> {
            if (!opened) {
                return base::biz::Error("the tunnel was used already");
            }
            return *std::exchange(opened, std::nullopt);
        };
    }
    auto conn = base::model::MysqlConn::Connect(options);
    if (opened) {
        ::close(opened->fd);  // never handed over
    }
    if (conn.has_error()) {
        std::string text = conn.error().Message();
        return {outcomeOf(text), text};
    }
    if (auto ping = (*conn)->Ping(); ping.has_error()) {
        std::string text = ping.error().Message();
        return {outcomeOf(text), text};
    }
    return {DbOutcome::Ok, {}};
}

}  // namespace devops::db
