#include "devops/models/db.h"

#include "base/model/persist/persist.h"

namespace devops::models {

std::optional<Db> GetDbById(std::uint64_t id) {
    if (id == 0) {
        return std::nullopt;  // no row has id 0, and an all-zero example would match any
    }
    Db d;
    d.Id = id;
    if (base::model::GetBy(d)) {
        return std::nullopt;
    }
    return d;
}

}  // namespace devops::models
