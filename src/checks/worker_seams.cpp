/*
 * Reads the system clock that paces the workers by default.
 */
#include "checks/worker_seams.h"

#include <ctime>

namespace marloway {

std::int64_t SystemSecondsNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace marloway
