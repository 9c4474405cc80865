/*
 * Reruns a statement that lost a conflict, pausing longer each time; any other error returns at
 * once.
 */
#include "base/model/migrate/conflict_retry.h"

#include <chrono>
#include <thread>

#include "base/model/mysql/mysql_errors.h"
namespace base::model::migrate {

bool IsCertificationConflict(const biz::Error& err) { return IsConflict(err); }

biz::Expected<> RetryConflicts(const std::function<biz::Expected<>()>& statement) {
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        auto result = statement();
        if (!result.has_error() || !IsCertificationConflict(result.error()) ||
            attempt == kAttempts) {
            return result;
        }
        // Waits 20, 40, 60, then 80 ms; the fifth conflict returns without a wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
    }
}

}  // namespace base::model::migrate
