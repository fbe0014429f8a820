#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "checks/fetch_failure.h"
#include "checks/socket_connection.h"
#include "support/loopback_listener.h"
#include "tables/unique_fd.h"

namespace marloway {
namespace {

// The client closes only connections it is done with, and closes them with a
// reset so that no TIME_WAIT stays behind on its side: the peer reads a
// reset, not an orderly end.
TEST(ConnectionCloseTest, AClosedConnectionIsResetNotLeftInTimeWait) {
  int port = 0;
  const UniqueFd listener(testing::ListenOnLoopback(port, "close test"));
  SocketConnection connection(nullptr);
  connection.Connect("127.0.0.1", port, 3000);
  const UniqueFd peer(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(peer.IsValid());
  connection.WriteAll("GET / HTTP/1.1\r\n\r\n", 3000);
  connection.Close();
  EXPECT_FALSE(connection.IsOpen());

  pollfd p{peer.Get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  char buffer[64];
  // The request that came before the close is still delivered whole.
  EXPECT_EQ(::recv(peer.Get(), buffer, sizeof buffer, 0), 18);
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  errno = 0;
  EXPECT_EQ(::recv(peer.Get(), buffer, sizeof buffer, 0), -1);
  EXPECT_EQ(errno, ECONNRESET);
}

// A refused connect fails in Connect itself, before any request is written,
// so that the next address of the name can be tried.
TEST(ConnectionCloseTest, ARefusedConnectFailsAtOnce) {
  int port = 0;
  { const UniqueFd gone(testing::ListenOnLoopback(port, "refused test")); }
  SocketConnection connection(nullptr);
  try {
    connection.Connect("127.0.0.1", port, 3000);
    ADD_FAILURE() << "connected to a closed port";
  } catch (const FetchFailureError& e) {
    EXPECT_EQ(e.Failure(), FetchFailure::kSocketError);
    EXPECT_EQ(e.Number(), ECONNREFUSED);
  }
  EXPECT_FALSE(connection.IsOpen());
}

}  // namespace
}  // namespace marloway
