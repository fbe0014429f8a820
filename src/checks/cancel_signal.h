#pragma once

#include <atomic>

#include "tables/unique_fd.h"

namespace marloway {

// A one-way signal that a run has been stopped. Blocking socket waits poll
// its descriptor beside their socket, so a stop wakes every one of them at
// once without a per-socket registry. Its system calls are made in
// socket_connection.cpp, beside the waits that poll it.
class CancelSignal {
 public:
  CancelSignal();
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  // Idempotent; safe from any thread.
  void Trigger();
  bool IsTriggered() const { return triggered_.load(std::memory_order_acquire); }

  // Becomes readable, and stays so, once triggered. Never read from it.
  int Descriptor() const { return fd_.Get(); }

 private:
  UniqueFd fd_;
  std::atomic<bool> triggered_{false};
};

}  // namespace marloway
