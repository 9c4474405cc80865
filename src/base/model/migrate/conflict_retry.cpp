#include "base/model/migrate/conflict_retry.h"

#include <chrono>
#include <thread>

namespace base::model::migrate {

bool IsCertificationConflict(const biz::Error& err) {
    return err.Message().starts_with("Error 1213 ");
}

biz::Expected<> RetryConflicts(const std::function<biz::Expected<>()>& statement) {
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        auto result = statement();
        if (!result.has_error() || !IsCertificationConflict(result.error()) ||
            attempt == kAttempts) {
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
    }
}

}  // namespace base::model::migrate
