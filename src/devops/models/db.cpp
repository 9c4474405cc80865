#include "devops/models/db.h"

#include "base/biz/failure.h"
#include "base/model/persist/persist.h"

namespace devops::models {

std::optional<Db> GetDbById(base::model::MysqlPool& db, std::uint64_t id) {
    if (id == 0) {
        return std::nullopt;  // no row has id 0, and an all-zero example would match any
    }
    Db d;
    d.Id = id;
    if (auto err = base::model::GetBy(db, d)) {
        // Only a missing row is "none"; a failing database is a server error.
        if (!err->IsNotFound()) {
            throw base::biz::Failure(err->Message());
        }
        return std::nullopt;
    }
    return d;
}

}  // namespace devops::models
