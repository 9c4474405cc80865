/*
 * Stamps a record's audit fields in memory only; Id is merely tested, so a new record must be
 * stamped before the insert assigns its Id.
 */
#include "base/model/persist/model.h"

namespace base::model {

void Model::SetBaseInfo(const LoginAccount* account) {
    const DateTime now = DateTime::Now();
    const bool isCreate = Id == 0;
    if (isCreate) {
        CreateTime = now;
    }
    UpdateTime = now;
    if (account != nullptr) {
        if (isCreate) {
            CreatorId = account->Id;
            Creator = account->Username;
        }
        ModifierId = account->Id;
        Modifier = account->Username;
    }
}

}  // namespace base::model
