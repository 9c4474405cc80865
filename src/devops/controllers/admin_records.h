#pragma once

#include <cstdint>
#include <functional>

#include "base/biz/assert.h"
#include "base/ctx/req_ctx.h"
#include "base/model/persist/login_account.h"
#include "base/model/persist/persist.h"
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
