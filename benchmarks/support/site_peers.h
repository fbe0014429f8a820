#pragma once

#include <string>
#include <vector>

#include "support/peers.h"

namespace marloway::bench {

// The lens site under "/" and the hub site under "/hub/" on one nginx,
// whatever the host. A name ending in an even digit is free on both sites,
// any other is taken.
class SitePagesPeer : public testing::PeerProcess {
 public:
  SitePagesPeer();

  // The start of an nginx configuration that keeps connections open long.
  static std::string Preamble(const std::string& dir);

 protected:
  std::vector<std::string> Prepare(int port) override;
};

// nginx as a forward proxy to the sites' nginx: it takes the absolute-address
// requests an HTTP proxy gets and keeps its client connections, which
// tinyproxy does not.
class ForwardProxyPeer : public testing::PeerProcess {
 public:
  explicit ForwardProxyPeer(int sitePort);

 protected:
  std::vector<std::string> Prepare(int port) override;

 private:
  int sitePort_;
};

}  // namespace marloway::bench
