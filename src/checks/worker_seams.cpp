/*
 * Gives local wall-clock seconds by adding the zone's current UTC offset to system time.
 */
#include "checks/worker_seams.h"

#include <ctime>

namespace marloway {

std::int64_t LocalSecondsNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return static_cast<std::int64_t>(now) + local.tm_gmtoff;
}

}  // namespace marloway
