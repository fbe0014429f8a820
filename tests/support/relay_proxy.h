#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tables/unique_fd.h"

namespace marloway::testing {

// An HTTP proxy on an ephemeral loopback port that reads nothing of a reply:
// for each request head a client sends, it takes the origin from the
// absolute address of the request line (127.0.0.1 only), opens a connection
// there or keeps the one it has, forwards the head, and relays every byte
// the origin sends back to the client as it comes. A client that reads a
// reply wrong and keeps the connection then takes what one site sent for
// its request to another site, as through a proxy that pools connections.
// When an origin closes, the client's connection is closed too.
class RelayProxy {
 public:
  RelayProxy();
  ~RelayProxy();
  RelayProxy(const RelayProxy&) = delete;
  RelayProxy& operator=(const RelayProxy&) = delete;

  int Port() const { return port_; }
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  int ClientConnections() const;

 private:
  void AcceptLoop();
  void Relay(UniqueFd client);

  int port_ = 0;
  UniqueFd listener_;
  UniqueFd stop_;
  mutable std::mutex mutex_;
  int clients_ = 0;
  std::vector<std::thread> threads_;
  std::thread acceptThread_;
};

}  // namespace marloway::testing
