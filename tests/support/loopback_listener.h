#pragma once

#include <string>
#include <vector>

#include "tables/unique_fd.h"

namespace marloway::testing {

// A listening socket on 127.0.0.1 and an ephemeral port, for the test
// servers and peers: sets `port`, throws naming `who` when it cannot be had.
UniqueFd ListenOnLoopback(int& port, const std::string& who, int backlog = 512);

// A blocking connection to 127.0.0.1:`port`; empty when nothing accepts it.
UniqueFd ConnectToLoopback(int port);

// A loopback port whose accept queue is full, so that a further connect to it
// neither succeeds nor fails: the way to make a connect wait on loopback.
class StalledListener {
 public:
  StalledListener();
  StalledListener(const StalledListener&) = delete;
  StalledListener& operator=(const StalledListener&) = delete;
  int Port() const { return port_; }

 private:
  int port_ = 0;
  UniqueFd listener_;
  std::vector<UniqueFd> fillers_;
};

}  // namespace marloway::testing
