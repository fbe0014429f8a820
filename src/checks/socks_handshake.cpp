#include "checks/socks_handshake.h"

#include <cstdint>
#include <string_view>

#include "checks/fetch_failure.h"
#include "checks/socket_connection.h"

namespace marloway {
namespace {

// Reads exactly `size` bytes; `onClose` is thrown when the proxy closes
// first, `onTimeout` when it stops answering.
std::string ReadExactly(SocketConnection& connection, std::size_t size, int readMs,
                        FetchFailure onClose, FetchFailure onTimeout) {
  std::string data(size, '\0');
  std::size_t have = 0;
  while (have < size) {
    std::size_t n = 0;
    try {
      n = connection.ReadSome(data.data() + have, size - have, readMs);
    } catch (const FetchFailureError& e) {
      if (e.Failure() == FetchFailure::kReadTimeout) throw FetchFailureError(onTimeout);
      throw;
    }
    if (n == 0) throw FetchFailureError(onClose);
    have += n;
  }
  return data;
}

void AppendPort(std::string& out, int port) {
  out += static_cast<char>((port >> 8) & 0xFF);
  out += static_cast<char>(port & 0xFF);
}

}  // namespace

void Socks4Connect(SocketConnection& connection, const std::string& host, int port, int readMs,
                   int resolveMs, const CancelSignal* cancel) {
  // +----+----+----+----+----+----+----+----+----+----+....+----+
  // | VN | CD | DSTPORT |      DSTIP        | USERID       |NULL|
  // +----+----+----+----+----+----+----+----+----+----+....+----+
  //    1    1      2              4           empty here     1
  const auto ip = SocketConnection::ResolveIPv4(host, resolveMs, cancel);
  std::string request = {4, 1};
  AppendPort(request, port);
  for (const auto b : ip) request += static_cast<char>(b);
  request += '\0';
  connection.WriteAll(request, readMs);

  // | VN | CD | DSTPORT | DSTIP |, CD 90 granted
  const std::string reply = ReadExactly(connection, 8, readMs, FetchFailure::kClosedGracefully,
                                        FetchFailure::kReadTimeout);
  switch (static_cast<std::uint8_t>(reply[1])) {
    case 90: return;
    case 91: throw FetchFailureError(FetchFailure::kSocks4Rejected);
    case 92: throw FetchFailureError(FetchFailure::kSocks4NoIdentd);
    case 93: throw FetchFailureError(FetchFailure::kSocks4UserIdMismatch);
    default: throw FetchFailureError(FetchFailure::kSocks4Unknown);
  }
}

void Socks5Connect(SocketConnection& connection, const std::string& host, int port, int readMs) {
  if (host.size() > 255) throw FetchFailureError(FetchFailure::kSocksHostTooLong);
  constexpr auto kNoReply = FetchFailure::kSocks5NoResponse;

  // | VER | NMETHODS | METHODS |  =  5, 1, 0 (no authentication only)
  connection.WriteAll(std::string_view("\x05\x01\x00", 3), readMs);
  // | VER | METHOD |
  const std::string choice = ReadExactly(connection, 2, readMs, kNoReply, kNoReply);
  if (choice[1] != 0) throw FetchFailureError(FetchFailure::kSocks5BadMethod);

  // | VER | CMD | RSV | ATYP | DST.ADDR            | DST.PORT |
  // |  5  |  1  |  0  |  3   | len, host name bytes |    2     |
  std::string request = {5, 1, 0, 3};
  request += static_cast<char>(host.size());
  request += host;
  AppendPort(request, port);
  connection.WriteAll(request, readMs);

  // | VER | REP | RSV | ATYP | BND.ADDR | BND.PORT |, REP 0 succeeded
  const std::string head = ReadExactly(connection, 4, readMs, kNoReply, kNoReply);
  switch (static_cast<std::uint8_t>(head[1])) {
    case 0: break;
    case 1: throw FetchFailureError(FetchFailure::kSocks5GeneralFailure);
    case 2: throw FetchFailureError(FetchFailure::kSocks5NotAllowed);
    case 3: throw FetchFailureError(FetchFailure::kSocks5NetworkUnreachable);
    case 4: throw FetchFailureError(FetchFailure::kSocks5HostUnreachable);
    case 5: throw FetchFailureError(FetchFailure::kSocks5ConnectionRefused);
    case 6: throw FetchFailureError(FetchFailure::kSocks5TtlExpired);
    case 7: throw FetchFailureError(FetchFailure::kSocks5CommandNotSupported);
    case 8: throw FetchFailureError(FetchFailure::kSocks5AddressTypeNotSupported);
    default: throw FetchFailureError(FetchFailure::kSocks5Unknown);
  }
  // The bound address is read whole so that no byte of it is taken for the
  // start of the HTTP reply; its value is of no use to us.
  std::size_t rest = 0;
  switch (head[3]) {
    case 1: rest = 4 + 2; break;
    case 4: rest = 16 + 2; break;
    case 3: {
      const std::string length = ReadExactly(connection, 1, readMs, kNoReply, kNoReply);
      rest = static_cast<std::uint8_t>(length[0]) + 2u;
      break;
    }
    default: throw FetchFailureError(FetchFailure::kSocks5Unknown);
  }
  ReadExactly(connection, rest, readMs, kNoReply, kNoReply);
}

}  // namespace marloway
