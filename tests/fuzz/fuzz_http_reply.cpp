// The reply reader: status lines, header lines, chunked, length-framed and
// close-framed bodies, redirects and the cookies they set, as bytes from a
// loopback server. The input is the server's replies to successive requests,
// separated by "\0next\0"; every request goes to the one loopback peer as an
// HTTP proxy, so a redirect anywhere still stays on 127.0.0.1 and no name is
// ever resolved.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "checks/reply_reader.h"
#include "checks/worker_http.h"
#include "replay_peer.h"
#include "request_check.h"

namespace {

using marloway::fuzzing::ReplayPeer;

constexpr std::string_view kSeparator("\0next\0", 6);
// Two fetches of up to three requests each.
constexpr std::size_t kMaxReplies = 6;

// Short waits, yet longer than the peer's keep-alive time-out, which ends a
// stalled reply first.
constexpr marloway::HttpTimeouts kTimeouts{
    .connectMs = 1000, .readMs = 20, .failedBodyMs = 20, .redirectBodyMs = 20};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ReplayPeer peer(ReplayPeer::Mode::kPerRequest, marloway::fuzzing::CheckRequest);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  peer.Begin(marloway::fuzzing::SplitReplies(input, kSeparator, kMaxReplies));
  {
    marloway::WorkerHttp http({marloway::ProxyKind::kHttp, "127.0.0.1", peer.Port()}, nullptr,
                              kTimeouts);
    // The second fetch finds whatever the first left: a kept connection,
    // stray bytes, cookies. After any failure but an unsuccessful status it
    // must find no connection: bytes left on it would answer it.
    bool mustReconnect = false;
    for (const char* address :
         {"http://fuzz.example/first/page", "http://fuzz.example:8080/second?q=1"}) {
      const int opened = http.ConnectionsOpened();
      const bool reconnect = mustReconnect;
      mustReconnect = false;
      try {
        const std::string body = http.FetchPage(address);
        if (body.size() > size) marloway::fuzzing::Violation("body longer than the input", input);
        if (body.size() > marloway::kMaxFetchBody)
          marloway::fuzzing::Violation("body over its bound", input);
      } catch (const marloway::HttpError& e) {
        mustReconnect = e.Kind().has_value();
      }
      if (reconnect && http.ConnectionsOpened() == opened) {
        marloway::fuzzing::Violation("a connection used again after a failed reply", input);
      }
    }
  }
  peer.End();
  return 0;
}
