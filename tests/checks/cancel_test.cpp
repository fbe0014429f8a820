#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <thread>

#include "checks/cancel_signal.h"
#include "checks/worker_http.h"
#include "support/loopback_listener.h"
#include "support/scripted_server.h"
#include "support/socket_waits.h"

namespace marloway {
namespace {

using namespace std::chrono_literals;
using testing::HeardSocketWaits;
using testing::Reply;
using testing::ScriptedServer;
using testing::StalledListener;
using testing::Step;

// Waits far longer than any test runs: only a cancel can end them in time.
constexpr HttpTimeouts kPatient{60000, 60000, 60000, 60000};

TEST(CancelTest, StopDuringAReadAbandonsTheRequestAndClosesTheSocket) {
  ScriptedServer server({{Step::ReadRequest()}});
  CancelSignal cancel;
  auto http = CreateWorkerHttp({}, &cancel, kPatient);
  std::thread stopper([&] {
    if (server.WaitForRequests(1, 10s)) cancel.Trigger();
  });
  EXPECT_THROW(http->FetchPage(server.Url("/x")), FetchCancelled);
  stopper.join();
  EXPECT_TRUE(server.WaitForClientClose(0, 10s));
}

TEST(CancelTest, StopDuringASocksExchange) {
  ScriptedServer proxy({{Step::ReadBytes(3)}});
  CancelSignal cancel;
  auto http = CreateWorkerHttp({"127.0.0.1:" + std::to_string(proxy.Port()), 1}, &cancel, kPatient);
  std::thread stopper([&] {
    // The greeting is read by the scripted proxy once it has arrived.
    if (proxy.WaitForScriptEnd(0, 10s)) cancel.Trigger();
  });
  EXPECT_THROW(http->FetchPage("http://site.example/"), FetchCancelled);
  stopper.join();
  EXPECT_TRUE(proxy.WaitForClientClose(0, 10s));
}

TEST(CancelTest, StopDuringAConnect) {
  StalledListener stalled;
  CancelSignal cancel;
  auto http = CreateWorkerHttp({}, &cancel, kPatient);
  // Whether the stop comes before or during the connect, the fetch is abandoned.
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    cancel.Trigger();
  });
  EXPECT_THROW(http->FetchPage("http://127.0.0.1:" + std::to_string(stalled.Port()) + "/"),
               FetchCancelled);
  stopper.join();
}

TEST(CancelTest, StoppedRunMakesNoRequest) {
  ScriptedServer server({{Step::ReadRequest(), Step::Send(Reply("200 OK", "x"))}});
  CancelSignal cancel;
  cancel.Trigger();
  auto http = CreateWorkerHttp({}, &cancel);
  try {
    http->FetchPage(server.Url("/"));
    FAIL() << "no failure";
  } catch (const HttpError& e) {
    EXPECT_STREQ(e.what(), "Operation cancelled");
    EXPECT_EQ(e.Kind(), FetchFailure::kCancelled);
  }
  EXPECT_EQ(server.Connections(), 0);
}

TEST(ConnectTimeoutTest, ConnectGivesUpAtTheRealDefault) {
  StalledListener stalled;
  auto http = CreateWorkerHttp({});
  HeardSocketWaits waits;
  const auto start = std::chrono::steady_clock::now();
  try {
    http->FetchPage("http://127.0.0.1:" + std::to_string(stalled.Port()) + "/");
    FAIL() << "no failure";
  } catch (const HttpError& e) {
    EXPECT_STREQ(e.what(), "Connect timed out.");
  }
  // The time taken pins the time-out from below, the wait handed to poll
  // from above.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);
  EXPECT_GE(waits.LongestFor(POLLOUT), 2900);
  EXPECT_LE(waits.LongestFor(POLLOUT), 3000);
}

}  // namespace
}  // namespace marloway
