#include "base/starter/open_mysql.h"

#include <fmt/format.h>

#include "base/global/global.h"
#include "base/model/mysql/connect_options.h"
#include "base/model/mysql/mysql_pool.h"

namespace base::starter {

std::shared_ptr<model::MysqlPool> OpenMysql() {
    const auto& mysql = global::Config().Mysql;
    if (!mysql || mysql->Dbname.empty()) {
        global::Log().Panic("未找到数据库配置信息");
    }
    global::Log().Info(fmt::format("连接mysql [{}]", mysql->Host));

    // The options never carry the password into an error text.
    model::ConnectOptions options;
    if (auto err = model::MysqlOptionsFromConfig(*mysql, options)) {
        global::Log().Panic(fmt::format("mysql连接参数错误 [{}]: {}", mysql->Host, err->Message()));
    }
    auto pool = model::MysqlPool::Open(std::move(options));

    // The connection is tried at once.
    bool versionRead = false;
    auto err = pool->Query("SELECT VERSION()",
                           [&](const model::ResultRow& row) { versionRead = row.Size() > 0; });
    if (err || !versionRead) {
        global::Log().Panic(fmt::format("连接mysql失败 [{}]", mysql->Host));
    }

    pool->SetMaxIdleConns(mysql->MaxIdleConns);
    pool->SetMaxOpenConns(mysql->MaxOpenConns);
    return pool;
}

}  // namespace base::starter
