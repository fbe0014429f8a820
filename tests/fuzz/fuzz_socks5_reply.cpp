// The SOCKS 5 reply reader (method choice, CONNECT reply, bound address),
// against a loopback proxy that answers with the input's bytes and closes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "checks/fetch_failure.h"
#include "checks/socket_connection.h"
#include "checks/socks_handshake.h"
#include "replay_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using marloway::fuzzing::ReplayPeer;
  static ReplayPeer peer(ReplayPeer::Mode::kOnAccept);
  peer.Begin({std::string(reinterpret_cast<const char*>(data), size)});
  {
    marloway::SocketConnection connection(nullptr);
    connection.Connect("127.0.0.1", peer.Port(), 1000);
    try {
      marloway::Socks5Connect(connection, "fuzz.example", 80, 25);
    } catch (const marloway::FetchFailureError&) {
    }
  }
  peer.End();
  return 0;
}
