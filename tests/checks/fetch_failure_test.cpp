#include "checks/fetch_failure.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace marloway {
namespace {

struct TextCase {
  FetchFailure failure;
  // Appears in the text only for socket errors, after the "#"; the other rows pass 0.
  int number;
  const char* text;
};

const TextCase kTextCases[] = {
    {FetchFailure::kReadTimeout, 0, "Read Timeout"},
    {FetchFailure::kWriteTimeout, 0, "Read Timeout"},
    {FetchFailure::kFetchTimeout, 0, "Read Timeout"},
    {FetchFailure::kConnectTimeout, 0, "Connect timed out."},
    {FetchFailure::kSocketError, ECONNREFUSED, "Socket Error # 111\r\nConnection refused."},
    {FetchFailure::kSocketError, ECONNRESET, "Socket Error # 104\r\nConnection reset by peer."},
    {FetchFailure::kSocketError, ETIMEDOUT, "Socket Error # 110\r\nConnection timed out."},
    {FetchFailure::kSocketError, ENETUNREACH, "Socket Error # 101\r\nNetwork is unreachable."},
    {FetchFailure::kSocketError, EHOSTUNREACH, "Socket Error # 113\r\nNo route to host."},
    {FetchFailure::kSocketError, kHostNotFound, "Socket Error # 11001\r\nHost not found."},
    {FetchFailure::kSocketError, kHostNotFoundTryAgain,
     "Socket Error # 11002\r\nHost not found, try again."},
    {FetchFailure::kSocketError, EACCES, "Socket Error # 13\r\nPermission denied."},
    {FetchFailure::kClosedGracefully, 0, "Connection Closed Gracefully."},
    {FetchFailure::kNotConnected, 0, "Not Connected"},
    {FetchFailure::kMaxLineLength, 0, "Max line length exceeded."},
    {FetchFailure::kHttpsNotSupported, 0, "IOHandler value is not valid"},
    {FetchFailure::kSocks4Rejected, 0, "Request rejected or failed."},
    {FetchFailure::kSocks4NoIdentd, 0, "Request rejected because SOCKS server cannot connect."},
    {FetchFailure::kSocks4UserIdMismatch, 0,
     "Request rejected because the client program and identd report different user-ids."},
    {FetchFailure::kSocks4Unknown, 0, "Unknown socks error."},
    {FetchFailure::kSocks5NoResponse, 0, "Socks server did not respond."},
    {FetchFailure::kSocks5BadMethod, 0, "Invalid socks authentication method."},
    {FetchFailure::kSocks5GeneralFailure, 0, "General SOCKS server failure."},
    {FetchFailure::kSocks5NotAllowed, 0, "Connection not allowed by ruleset."},
    {FetchFailure::kSocks5NetworkUnreachable, 0, "Network unreachable."},
    {FetchFailure::kSocks5HostUnreachable, 0, "Host unreachable."},
    {FetchFailure::kSocks5ConnectionRefused, 0, "Connection refused."},
    {FetchFailure::kSocks5TtlExpired, 0, "TTL expired."},
    {FetchFailure::kSocks5CommandNotSupported, 0, "Command not supported."},
    {FetchFailure::kSocks5AddressTypeNotSupported, 0, "Address type not supported."},
    {FetchFailure::kSocks5Unknown, 0, "Unknown socks error."},
    {FetchFailure::kBodyTooLarge, 0, "Reply body too large."},
    {FetchFailure::kHeadTooLarge, 0, "Reply headers too large."},
    {FetchFailure::kInvalidFraming, 0, "Invalid reply framing."},
    {FetchFailure::kTooManyInterimReplies, 0, "Too many interim replies."},
    {FetchFailure::kCancelled, 0, "Operation cancelled"},
};

TEST(FetchFailureTest, MapsEveryFailureToItsText) {
  for (const auto& c : kTextCases) {
    // The kind is printed as well because some rows share a text, which would not identify the
    // failing one.
    EXPECT_EQ(FailureText(c.failure, c.number), c.text)
        << " failure " << static_cast<int>(c.failure);
    // what() yields a C string: EXPECT_STREQ compares its characters, where EXPECT_EQ would
    // compare pointers.
    EXPECT_STREQ(FetchFailureError(c.failure, c.number).what(), c.text);
  }
}

}  // namespace
}  // namespace marloway
