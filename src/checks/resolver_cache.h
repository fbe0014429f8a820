#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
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

// The system's resolver, defined in socket_connection.cpp beside the
// client's other system calls. LookUpHost blocks: 0 and the addresses, or
// the resolver number of its failure (kHostNotFound and the like).
// ParseNumericHost never blocks: whether `host` is an address written out.
int LookUpHost(const std::string& host, int family, ResolvedAddresses& found);
bool ParseNumericHost(const std::string& host, int family, ResolvedAddresses& found);

// The host names the workers connect to, resolved once and kept for a short
// while, for every worker of the process: without it each connection paid a
// thread, an eventfd, a netlink query and a read of the hosts file. Numeric
// hosts are parsed on the spot and never kept; failed look-ups are not kept
// either, so the next connection asks again. The addresses come with port 0.
class ResolverCache {
 public:
  using Clock = std::chrono::steady_clock;
  // As LookUpHost.
  using LookupFunction =
      std::function<int(const std::string& host, int family, ResolvedAddresses& found)>;

  struct Options {
    // As long as curl keeps a name.
    std::chrono::milliseconds lifetime{60000};
    std::size_t capacity = 64;
    std::function<Clock::time_point()> now = &Clock::now;
    LookupFunction lookup = &LookUpHost;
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
    // Throws the look-up's failure as a FetchFailureError. Only once the
    // look-up is done.
    ResolvedAddresses Addresses() const&;
    // The same, handing over what Find had ready rather than a copy.
    ResolvedAddresses Addresses() &&;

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
  Lookup Find(std::string_view host, int family);

  // Names kept now, expired ones included until they are dropped.
  std::size_t Size() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace marloway
