#include "devops/db/db_check.h"

#include <mysqld_error.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "base/model/mysql/connect_options.h"
#include "base/model/mysql/mysql_conn.h"
#include "devops/db/db_instance.h"
#include "devops/models/secret_box.h"

namespace devops::db {
namespace {

// Applies to connect, read and write separately, so a whole test may take longer than this.
constexpr auto kStepLimit = std::chrono::seconds(4);

DbOutcome outcomeOf(const base::biz::Error& err) {
    using base::biz::ErrorCode;
    switch (err.Code()) {
        case ER_ACCESS_DENIED_ERROR:
            return DbOutcome::Authentication;
        case ER_DBACCESS_DENIED_ERROR:
        case ER_BAD_DB_ERROR:
            return DbOutcome::NoDatabase;
        default:
            break;
    }
    if (err.Is(ErrorCode::Timeout)) {
        return DbOutcome::Timeout;
    }
    return err.Is(ErrorCode::Unavailable) ? DbOutcome::Unreachable : DbOutcome::Failed;
}

}  // namespace

DbCheck CheckDb(const models::Db& d, const std::optional<models::SecretBox>& secrets,
                const std::function<base::biz::Expected<base::model::HandedStream>()>& streams) {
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
        return {outcomeOf(conn.error()), conn.error().Message()};
    }
    if (auto ping = (*conn)->Ping(); ping.has_error()) {
        return {outcomeOf(ping.error()), ping.error().Message()};
    }
    return {DbOutcome::Ok, {}};
}

}  // namespace devops::db
