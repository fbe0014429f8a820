/*
 * Tests how ResolverCache keeps, shares and drops the answers of name look-ups, with a fake
 * resolver and a clock moved by hand in place of DNS and real time. Find returns a Lookup at once;
 * a test waits on its descriptor and then takes the addresses or the failure from it. The number
 * of questions put to the fake shows whether an answer came from the cache. The last test uses
 * real connections and the shared cache. In each test the fake is declared before its cache, as
 * the look-ups call back into it.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "checks/fetch_failure.h"
#include "checks/resolver_cache.h"
#include "checks/socket_connection.h"
#include "support/loopback_listener.h"
#include "tables/unique_fd.h"

namespace marloway {
namespace {

using namespace std::chrono_literals;
using Clock = ResolverCache::Clock;

// Builds an answer as the system resolver would give it: the socket address, its family, and the
// length that belongs to that family.
ResolvedAddress IPv4(const char* text) {
  ResolvedAddress a;
  auto* in = reinterpret_cast<sockaddr_in*>(&a.address);
  in->sin_family = AF_INET;
  ::inet_pton(AF_INET, text, &in->sin_addr);
  a.family = AF_INET;
  a.socktype = SOCK_STREAM;
  a.length = sizeof(sockaddr_in);
  return a;
}

ResolvedAddress IPv6(const char* text) {
  ResolvedAddress a;
  auto* in = reinterpret_cast<sockaddr_in6*>(&a.address);
  in->sin6_family = AF_INET6;
  ::inet_pton(AF_INET6, text, &in->sin6_addr);
  a.family = AF_INET6;
  a.socktype = SOCK_STREAM;
  a.length = sizeof(sockaddr_in6);
  return a;
}

// Each address as text, for comparing whole answers.
std::vector<std::string> Texts(const ResolvedAddresses& addresses) {
  std::vector<std::string> out;
  for (const ResolvedAddress& a : addresses) {
    // The IPv6 length is the larger one, so the buffer fits both families.
    char host[INET6_ADDRSTRLEN] = {};
    if (a.family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&a.address)->sin_addr, host,
                  sizeof host);
    } else {
      ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&a.address)->sin6_addr, host,
                  sizeof host);
    }
    out.push_back(host);
  }
  return out;
}

// Waits for a look-up with a deadline, as the connection does.
bool WaitDone(const ResolverCache::Lookup& lookup, std::chrono::milliseconds timeout = 5s) {
  // A finished look-up may have the descriptor -1, which poll ignores; without this check the wait
  // would run to its timeout and report failure.
  if (lookup.IsDone()) return true;
  pollfd p{lookup.Descriptor(), POLLIN, 0};
  // A timeout gives 0 and an error gives -1, so both count as not done.
  return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1;
}

// A resolver of its own: answers from a table, counts the questions, and can
// hold every look-up until released.
class FakeResolver {
 public:
  // Both functions hold a pointer to this object, so it must outlive the cache and also any
  // look-up still running after the cache is gone.
  ResolverCache::Options Options(std::size_t capacity = 64) {
    ResolverCache::Options o;
    o.lifetime = 60s;
    o.capacity = capacity;
    o.now = [this] { return Now(); };
    o.lookup = [this](const std::string& host, int family, ResolvedAddresses& found) {
      return Lookup(host, family, found);
    };
    return o;
  }

  Clock::time_point Now() {
    std::lock_guard lock(mutex_);
    return now_;
  }
  // Moves the time the cache sees without sleeping, so that expiry can be tested to the
  // millisecond.
  void Advance(Clock::duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }
  int Questions() {
    std::lock_guard lock(mutex_);
    return questions_;
  }
  // Look-ups that start from now on stop inside Lookup until Release, which keeps them under way
  // for as long as a test needs.
  void Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  void FailWith(int code) {
    std::lock_guard lock(mutex_);
    failure_ = code;
  }

 private:
  // Runs once for each question the cache cannot answer itself. The question is counted before the
  // wait, so held ones are included. The wait gives up the mutex, which lets the test move the
  // clock or call Release meanwhile.
  int Lookup(const std::string& host, int family, ResolvedAddresses& found) {
    std::unique_lock lock(mutex_);
    ++questions_;
    changed_.wait(lock, [this] { return !held_; });
    // Any stored code is returned as the result in place of addresses; 0 means success.
    if (failure_) return *failure_;
    // This name has different answers for the two families, so an answer kept under the wrong
    // family would show.
    if (host == "both.example" && family == AF_INET) {
      found = {IPv4("127.0.0.2")};
    } else if (host == "both.example") {
      found = {IPv6("::1"), IPv4("127.0.0.2")};
    } else {
      found = {IPv4("127.0.0.1")};
    }
    return 0;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  Clock::time_point now_{};
  int questions_ = 0;
  bool held_ = false;
  std::optional<int> failure_;
};

// For names that resolve: Addresses throws when the look-up has failed.
ResolvedAddresses Resolve(ResolverCache& cache, const std::string& host, int family = AF_UNSPEC) {
  const ResolverCache::Lookup lookup = cache.Find(host, family);
  EXPECT_TRUE(WaitDone(lookup)) << host;
  return lookup.Addresses();
}

TEST(ResolverCacheTest, AKeptNameIsAnsweredAtOnceUntilItsTimeIsUp) {
  FakeResolver resolver;
  ResolverCache cache(resolver.Options());
  EXPECT_EQ(Texts(Resolve(cache, "lens.example")), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(resolver.Questions(), 1);

  // One millisecond before the end the name is still kept. The later step of 1 ms brings its age
  // to exactly 60 s, which already counts as expired.
  resolver.Advance(60s - 1ms);
  const ResolverCache::Lookup kept = cache.Find("lens.example", AF_UNSPEC);
  // No helper thread and no descriptor: the answer is there.
  EXPECT_TRUE(kept.IsDone());
  EXPECT_EQ(kept.Descriptor(), -1);
  EXPECT_EQ(Texts(kept.Addresses()), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(resolver.Questions(), 1);

  resolver.Advance(1ms);
  Resolve(cache, "lens.example");
  EXPECT_EQ(resolver.Questions(), 2);
}

TEST(ResolverCacheTest, FailuresAreNotKeptAndKeepTheirTexts) {
  struct Case {
    int code;
    const char* text;
  };
  static const Case kCases[] = {
      {kHostNotFound, "Socket Error # 11001\r\nHost not found."},
      {kHostNotFoundTryAgain, "Socket Error # 11002\r\nHost not found, try again."},
      {kNameServerFailure, "Socket Error # 11003\r\nNon-recoverable name server failure."},
      {kNoAddressForName, "Socket Error # 11004\r\nNo address for this host name."},
  };
  for (const Case& c : kCases) {
    FakeResolver resolver;
    ResolverCache cache(resolver.Options());
    resolver.FailWith(c.code);
    // The second attempt must ask again, so the number of questions equals the number of attempts.
    // A kept failure would leave it at 1.
    for (int attempt = 1; attempt <= 2; ++attempt) {
      const ResolverCache::Lookup lookup = cache.Find("missing.example", AF_UNSPEC);
      ASSERT_TRUE(WaitDone(lookup));
      try {
        lookup.Addresses();
        ADD_FAILURE() << "no failure for code " << c.code;
      } catch (const FetchFailureError& e) {
        EXPECT_STREQ(e.what(), c.text) << c.code;
      }
      EXPECT_EQ(resolver.Questions(), attempt) << c.code;
    }
    EXPECT_EQ(cache.Size(), 0u);
  }
}

TEST(ResolverCacheTest, EachAddressFamilyIsKeptApart) {
  FakeResolver resolver;
  ResolverCache cache(resolver.Options());
  // The first round asks twice, once for each family. The second round is answered from the cache,
  // so the count is 2 in both.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Texts(Resolve(cache, "both.example", AF_UNSPEC)),
              (std::vector<std::string>{"::1", "127.0.0.2"}));
    EXPECT_EQ(Texts(Resolve(cache, "both.example", AF_INET)),
              std::vector<std::string>{"127.0.0.2"});
    EXPECT_EQ(resolver.Questions(), 2);
  }
}

TEST(ResolverCacheTest, NumericHostsAreParsedOnTheSpotAndNeverKept) {
  FakeResolver resolver;
  ResolverCache cache(resolver.Options());
  struct Case {
    const char* host;
    int family;
    const char* expected;
  };
  static const Case kCases[] = {
      {"127.0.0.1", AF_UNSPEC, "127.0.0.1"},
      {"127.0.0.1", AF_INET, "127.0.0.1"},
      {"::1", AF_UNSPEC, "::1"},
  };
  for (const Case& c : kCases) {
    const ResolverCache::Lookup lookup = cache.Find(c.host, c.family);
    EXPECT_TRUE(lookup.IsDone()) << c.host;
    EXPECT_EQ(lookup.Descriptor(), -1) << c.host;
    EXPECT_EQ(Texts(lookup.Addresses()), std::vector<std::string>{c.expected}) << c.host;
  }
  EXPECT_EQ(resolver.Questions(), 0);
  EXPECT_EQ(cache.Size(), 0u);
}

TEST(ResolverCacheTest, AFullCacheDropsExpiredNamesFirstThenTheOneDueSoonest) {
  FakeResolver resolver;
  ResolverCache cache(resolver.Options(3));
  // Stored at 0 s and due at 60 s; the three names after it are stored at 30 s and due at 90 s.
  Resolve(cache, "a.example");
  resolver.Advance(30s);
  Resolve(cache, "b.example");
  Resolve(cache, "c.example");
  Resolve(cache, "d.example");  // full: "a" is due soonest
  EXPECT_EQ(cache.Size(), 3u);
  EXPECT_EQ(resolver.Questions(), 4);
  // Asking for the three again adds no question, so the name dropped was "a".
  for (const char* kept : {"b.example", "c.example", "d.example"}) Resolve(cache, kept);
  EXPECT_EQ(resolver.Questions(), 4);
  // The cache is full again, so one of the three names due at 90 s gives way to this one.
  Resolve(cache, "a.example");
  EXPECT_EQ(resolver.Questions(), 5);
  EXPECT_EQ(cache.Size(), 3u);

  // Every name kept now was stored at 30 s; at 90 s all have expired, and a
  // new name clears them all.
  resolver.Advance(60s);
  // The sixth question. The size of 1 afterwards shows that all three expired names went, not just
  // one to make room.
  Resolve(cache, "e.example");
  EXPECT_EQ(cache.Size(), 1u);
  Resolve(cache, "c.example");
  EXPECT_EQ(resolver.Questions(), 7);
}

TEST(ResolverCacheTest, CallersOfANameUnderWayShareOneLookUpAndNeverBlock) {
  FakeResolver resolver;
  ResolverCache cache(resolver.Options());
  resolver.Hold();
  const ResolverCache::Lookup first = cache.Find("hub.example", AF_UNSPEC);
  // Find has to return while the resolver is held. If it blocked, the test would hang, because
  // Release comes later.
  const ResolverCache::Lookup second = cache.Find("hub.example", AF_UNSPEC);
  // The other family makes this a separate look-up, so there are two questions for three callers.
  const ResolverCache::Lookup other = cache.Find("hub.example", AF_INET);
  EXPECT_FALSE(first.IsDone());
  EXPECT_EQ(first.Descriptor(), second.Descriptor());
  EXPECT_NE(first.Descriptor(), other.Descriptor());
  // A timeout of zero just looks at the descriptor, which must not be readable yet.
  EXPECT_FALSE(WaitDone(first, 0ms));
  resolver.Release();
  for (const auto* lookup : {&first, &second, &other}) {
    ASSERT_TRUE(WaitDone(*lookup));
    EXPECT_EQ(Texts(lookup->Addresses()), std::vector<std::string>{"127.0.0.1"});
  }
  EXPECT_EQ(resolver.Questions(), 2);
}

TEST(ResolverCacheTest, ALookUpOutlivesTheCacheThatStartedIt) {
  FakeResolver resolver;
  // Held in an optional so that the cache can be destroyed in the middle of the test, while its
  // look-up is still waiting in the fake.
  std::optional<ResolverCache> cache(std::in_place, resolver.Options());
  resolver.Hold();
  const ResolverCache::Lookup lookup = cache->Find("late.example", AF_UNSPEC);
  cache.reset();
  resolver.Release();
  // Waiting here also keeps the fake alive until the look-up has its answer.
  ASSERT_TRUE(WaitDone(lookup));
  EXPECT_EQ(Texts(lookup.Addresses()), std::vector<std::string>{"127.0.0.1"});
}

// Many workers at once on few names whose time keeps running out: every
// caller gets the addresses, and the look-ups stay far fewer than the calls.
TEST(ResolverCacheTest, WorkersShareTheCacheSafely) {
  FakeResolver resolver;
  // Room for two answers, while the workers use three names in two families, so names are dropped
  // all the time as well as expiring.
  ResolverCache cache(resolver.Options(2));
  constexpr int kWorkers = 8;
  constexpr int kCalls = 400;
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    // The worker number is copied because the loop goes on changing it. The rest is shared by
    // reference, which holds because the threads are joined before these variables go away.
    workers.emplace_back([&, w] {
      for (int i = 0; i < kCalls; ++i) {
        // The offset by worker number spreads the calls, so at one step worker 0 asks for "a"
        // while worker 1 asks for "b".
        const std::string host = std::string(1, static_cast<char>('a' + (i + w) % 3)) + ".example";
        // Each worker moves the clock 8 times, by more than the 60 s lifetime, so kept names run
        // out while other workers are using them.
        if (i % 50 == 0) resolver.Advance(61s);
        const ResolverCache::Lookup lookup = cache.Find(host, i % 2 ? AF_INET : AF_UNSPEC);
        if (!WaitDone(lookup) ||
            Texts(lookup.Addresses()) != std::vector<std::string>{"127.0.0.1"}) {
          ++wrong;
        }
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(cache.Size(), 2u);
  // The bound is 8 * 400 = 3200 calls; one question fewer is enough, as the exact count depends on
  // how the threads interleave.
  EXPECT_LT(resolver.Questions(), kWorkers * kCalls);
}

// The connection's own path: a name from the hosts file, through the shared
// cache and on to the listener's port, twice, and the IPv4 form the SOCKS 4
// request carries.
TEST(ResolverCacheTest, TheConnectionResolvesLocalhostThroughTheSharedCache) {
  // Filled in by ListenOnLoopback with the port the connections then use.
  int port = 0;
  const UniqueFd listener(testing::ListenOnLoopback(port, "resolver test"));
  for (int attempt = 0; attempt < 2; ++attempt) {
    SocketConnection connection(nullptr);
    connection.Connect("localhost", port, 3000);
    EXPECT_TRUE(connection.IsOpen());
  }
  // The connections above have left the name in the shared cache, so this Find is answered without
  // a new look-up.
  EXPECT_TRUE(ResolverCache::Shared().Find("localhost", AF_UNSPEC).IsDone());
  const auto ip = SocketConnection::ResolveIPv4("localhost", 3000, nullptr);
  EXPECT_EQ(ip, (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
}

}  // namespace
}  // namespace marloway
