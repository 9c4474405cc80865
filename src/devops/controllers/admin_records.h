#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/biz/assert.h"
#include "base/ctx/req_ctx.h"
#include "base/model/mysql/mysql_pool.h"
#include "base/model/persist/login_account.h"
#include "base/model/persist/persist.h"
#include "base/model/persist/table.h"
#include "devops/controllers/admin_secret.h"
#include "devops/controllers/services.h"
#include "devops/controllers/vo/created_vo.h"
#include "devops/models/managed_record.h"

// The writes that the management endpoints of machines and registered databases share. Each
// raises the database's error (a server error) when the statement fails.
namespace devops::controllers {

// Inserts record as made by admin and answers {"id":N}.
template <base::model::Record T>
void CreateRecord(base::ctx::ReqCtx& rc, const Services& s, const base::model::LoginAccount& admin,
                  T record) {
    record.SetBaseInfo(&admin);
    base::biz::ErrIsNil(base::model::Insert(s.AppDb, record));
    rc.ResData = vo::CreatedVO{record.Id};
}

// Inserts record as made by admin with the password plain sealed for the new row, and answers
// {"id":N}: the row goes in without a password and gets it in the same transaction, once its
// id (part of what the value is sealed for) is known. Raises as RequireSealable first.
template <base::model::Record T>
void CreateRecordWithSecret(base::ctx::ReqCtx& rc, const Services& s,
                            const base::model::LoginAccount& admin, T record,
                            std::string_view plain) {
    RequireSealable(plain, s);
    record.SetBaseInfo(&admin);
    record.Password.clear();
    const std::string table = base::model::detail::Quote(base::model::TableName<T>());
    base::biz::ErrIsNil(
        s.AppDb.Transact([&](base::model::MysqlConn& conn) -> base::biz::Expected<> {
            record.Id = 0;
            if (auto err = base::model::Insert(conn, record); err.has_error()) {
                return err;
            }
            // SecretBindingOf is found beside the record's type.
            std::vector<base::model::SqlValue> values{SealSecret(plain, s, SecretBindingOf(record)),
                                                      record.Id};
            return conn.Exec("UPDATE " + table + " SET `password` = ? WHERE `id` = ?", values);
        }));
    rc.ResData = vo::CreatedVO{record.Id};
}

// Writes the non-zero fields of make() over the row id as changed by admin; raises "记录不存在"
// before make() runs when no row has the id.
template <base::model::Record T>
void ChangeRecord(const Services& s, const base::model::LoginAccount& admin, std::uint64_t id,
                  const std::function<T()>& make) {
    base::biz::NotNil(models::RecordById<T>(s.AppDb, id), "记录不存在");
    T record = make();
    record.Id = id;
    record.SetBaseInfo(&admin);
    base::biz::ErrIsNil(base::model::UpdateById(s.AppDb, record));
}

// Deletes the row id, then runs dropCached (what was opened from the row); raises "记录不存在"
// afterwards when no row had the id.
template <base::model::Record T>
void RemoveRecord(const Services& s, std::uint64_t id, const std::function<void()>& dropCached) {
    auto deleted = models::DeleteById<T>(s.AppDb, id);
    base::biz::ErrIsNil(deleted);
    dropCached();
    base::biz::IsTrue(*deleted, "记录不存在");
}

}  // namespace devops::controllers
