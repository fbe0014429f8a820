#pragma once

#include <string>

namespace marloway {

class CancelSignal;
class SocketConnection;

// Asks the SOCKS proxy at the other end of `connection` to connect it on to
// host:port. Every wait for the proxy's answer is bounded by `readMs`.
void Socks4Connect(SocketConnection& connection, const std::string& host, int port, int readMs,
                   int resolveMs, const CancelSignal* cancel);
void Socks5Connect(SocketConnection& connection, const std::string& host, int port, int readMs);

}  // namespace marloway
