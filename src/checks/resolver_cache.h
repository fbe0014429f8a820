#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace marloway {

// One address a host name stands for, as a socket wants it.
struct ResolvedAddress {
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  sockaddr_storage address{};
  socklen_t length = 0;
};
using ResolvedAddresses = std::vector<ResolvedAddress>;

// The host names the workers connect to, resolved once and kept for a short
// while, for every worker of the process: without it each connection paid a
// thread, an eventfd, a netlink query and a read of the hosts file. Numeric
// hosts are parsed on the spot and never kept; failed look-ups are not kept
// either, so the next connection asks again.
class ResolverCache {
 public:
  using Clock = std::chrono::steady_clock;
  // Resolves `host` for `family` the blocking way: getaddrinfo's code, and
  // the addresses when it is 0.
  using LookupFunction = std::function<int(const std::string& host, int family, ResolvedAddresses& found)>;

  struct Options {
    // As long as curl keeps a name.
    std::chrono::milliseconds lifetime{60000};
    std::size_t capacity = 64;
    std::function<Clock::time_point()> now = &Clock::now;
    LookupFunction lookup = &SystemLookup;
  };

  class PendingLookup;

  // The answer of Find: at once for a numeric host or a kept name, else a
  // look-up under way on its helper thread.
  class Lookup {
   public:
    bool IsDone() const;
    // Readable, and staying so, once the look-up has ended. -1 when IsDone()
    // was true from the start.
    int Descriptor() const;
    // The addresses with `port` filled in; throws the look-up's failure as a
    // FetchFailureError. Only once the look-up is done.
    ResolvedAddresses Addresses(int port) const;

   private:
    friend class ResolverCache;
    ResolvedAddresses ready_;
    std::shared_ptr<PendingLookup> pending_;
  };

  ResolverCache() : ResolverCache(Options{}) {}
  explicit ResolverCache(Options options);
  ~ResolverCache();
  ResolverCache(const ResolverCache&) = delete;
  ResolverCache& operator=(const ResolverCache&) = delete;

  // The one cache of the process, which every worker's connections share.
  static ResolverCache& Shared();

  // Never blocks. A name already being looked up for `family` joins that
  // look-up instead of starting another. Throws FetchFailureError when the
  // helper thread or its descriptor cannot be had.
  Lookup Find(const std::string& host, int family);

  // Names kept now, expired ones included until they are dropped.
  std::size_t Size() const;

  static int SystemLookup(const std::string& host, int family, ResolvedAddresses& found);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace marloway
