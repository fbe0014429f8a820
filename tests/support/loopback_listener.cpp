#include "loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace marloway::testing {
namespace {

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  return addr;
}

}  // namespace

UniqueFd ListenOnLoopback(int& port, const std::string& who, int backlog) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Port 0 lets the kernel choose a free port; getsockname below then puts the chosen one into
  // addr.
  sockaddr_in addr = LoopbackAddress(0);
  socklen_t len = sizeof addr;
  if (!fd || ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.Get(), backlog) != 0 ||
      ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error(who + " cannot listen on loopback");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

UniqueFd ConnectToLoopback(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in addr = LoopbackAddress(port);
  if (!fd || ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return {};
  return fd;
}

// port_ is declared before listener_, so its initial 0 is set first and does not overwrite the
// port stored by this call.
StalledListener::StalledListener() : listener_(ListenOnLoopback(port_, "stalled listener", 0)) {
  const sockaddr_in addr = LoopbackAddress(port_);
  // Fill the queue until a connect no longer completes at once.
  for (int i = 0; i < 16; ++i) {
    UniqueFd& filler =
        fillers_.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (::connect(filler.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
      continue;
    // EINPROGRESS is the normal result of a non-blocking connect that has not finished; on another
    // error the filling ends.
    if (errno != EINPROGRESS) break;
    pollfd p{filler.Get(), POLLOUT, 0};
    if (::poll(&p, 1, 200) == 0) break;  // this one is stalled: the queue is full
  }
}

}  // namespace marloway::testing
