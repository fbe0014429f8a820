/*
 * Carries the stop on an eventfd: one write makes it readable for every poller.
 */
#include "cancel_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

namespace marloway {

CancelSignal::CancelSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

CancelSignal::~CancelSignal() { ::close(fd_); }

void CancelSignal::Trigger() {
  // Only the first caller gets past this, so the descriptor is written once.
  if (triggered_.exchange(true, std::memory_order_acq_rel)) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

}  // namespace marloway
