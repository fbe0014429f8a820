#pragma once

#include <algorithm>
#include <vector>

#include "checks/socket_connection.h"

namespace marloway::testing {

// The socket waits of the calling thread while this lives, as handed to poll.
class HeardSocketWaits {
 public:
  HeardSocketWaits() {
    HearSocketWaitsOnThisThread([this](short events, int timeoutMs) {
      waits_.push_back({events, timeoutMs});
    });
  }
  ~HeardSocketWaits() { HearSocketWaitsOnThisThread({}); }
  HeardSocketWaits(const HeardSocketWaits&) = delete;
  HeardSocketWaits& operator=(const HeardSocketWaits&) = delete;

  // The longest wait for these events, -1 if none: the first wait under a
  // deadline is handed the whole of it.
  int LongestFor(short events) const {
    int longest = -1;
    for (const Wait& w : waits_) {
      if (w.events == events) longest = std::max(longest, w.timeoutMs);
    }
    return longest;
  }

 private:
  struct Wait {
    short events;
    int timeoutMs;
  };
  std::vector<Wait> waits_;
};

}  // namespace marloway::testing
