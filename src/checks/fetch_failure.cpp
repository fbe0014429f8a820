#include "checks/fetch_failure.h"

#include <cerrno>
#include <system_error>

namespace marloway {

std::string SocketErrorText(int number) {
  struct Row {
    int number;
    const char* text;
  };
  // Rows use the errno constants rather than their values, so one table serves platforms that
  // number them differently. The scan takes the first row that fits, and the resolver numbers
  // 11001 to 11004 are looked up in the same way.
  static constexpr Row kRows[] = {
      {ECONNREFUSED, "Connection refused."},
      {ECONNRESET, "Connection reset by peer."},
      {ETIMEDOUT, "Connection timed out."},
      {ENETUNREACH, "Network is unreachable."},
      {EHOSTUNREACH, "No route to host."},
      {ENETDOWN, "Network is down."},
      {EHOSTDOWN, "Host is down."},
      {ECONNABORTED, "Software caused connection abort."},
      {EPIPE, "Broken pipe."},
      {EADDRNOTAVAIL, "Cannot assign requested address."},
      {EAFNOSUPPORT, "Address family not supported."},
      {EINVAL, "Invalid argument."},
      {EMFILE, "Too many open files."},
      {ENOBUFS, "No buffer space available."},
      {kHostNotFound, "Host not found."},
      {kHostNotFoundTryAgain, "Host not found, try again."},
      {kNameServerFailure, "Non-recoverable name server failure."},
      {kNoAddressForName, "No address for this host name."},
  };
  for (const auto& row : kRows) {
    if (row.number == number) return row.text;
  }
  // A number without a row gets the standard library's text, whose wording can differ by platform;
  // the full stop is added to match the rows.
  return std::generic_category().message(number) + ".";
}

bool IsConnectionFailure(FetchFailure failure) {
  return failure == FetchFailure::kConnectTimeout || failure == FetchFailure::kSocketError;
}

std::string FailureText(FetchFailure failure, int number) {
  switch (failure) {
    case FetchFailure::kReadTimeout:
    case FetchFailure::kWriteTimeout:
    case FetchFailure::kFetchTimeout: return "Read Timeout";
    case FetchFailure::kConnectTimeout: return "Connect timed out.";
    case FetchFailure::kSocketError:
      return "Socket Error # " + std::to_string(number) + "\r\n" + SocketErrorText(number);
    case FetchFailure::kClosedGracefully: return "Connection Closed Gracefully.";
    case FetchFailure::kNotConnected: return "Not Connected";
    case FetchFailure::kMaxLineLength: return "Max line length exceeded.";
    case FetchFailure::kHttpsNotSupported: return "IOHandler value is not valid";
    case FetchFailure::kSocks4Rejected: return "Request rejected or failed.";
    case FetchFailure::kSocks4NoIdentd:
      return "Request rejected because SOCKS server cannot connect.";
    case FetchFailure::kSocks4UserIdMismatch:
      return "Request rejected because the client program and identd report different user-ids.";
    case FetchFailure::kSocks4Unknown: return "Unknown socks error.";
    case FetchFailure::kSocks5NoResponse: return "Socks server did not respond.";
    case FetchFailure::kSocks5BadMethod: return "Invalid socks authentication method.";
    case FetchFailure::kSocks5GeneralFailure: return "General SOCKS server failure.";
    case FetchFailure::kSocks5NotAllowed: return "Connection not allowed by ruleset.";
    case FetchFailure::kSocks5NetworkUnreachable: return "Network unreachable.";
    case FetchFailure::kSocks5HostUnreachable: return "Host unreachable.";
    case FetchFailure::kSocks5ConnectionRefused: return "Connection refused.";
    case FetchFailure::kSocks5TtlExpired: return "TTL expired.";
    case FetchFailure::kSocks5CommandNotSupported: return "Command not supported.";
    case FetchFailure::kSocks5AddressTypeNotSupported: return "Address type not supported.";
    case FetchFailure::kSocks5Unknown: return "Unknown socks error.";
    case FetchFailure::kSocksHostTooLong: return "Host name too long for a SOCKS proxy.";
    case FetchFailure::kInvalidHostCharacters: return "Invalid character in host name.";
    case FetchFailure::kInvalidAddress: return "Invalid address.";
    case FetchFailure::kBodyTooLarge: return "Reply body too large.";
    case FetchFailure::kHeadTooLarge: return "Reply headers too large.";
    case FetchFailure::kInvalidFraming: return "Invalid reply framing.";
    case FetchFailure::kTooManyInterimReplies: return "Too many interim replies.";
    case FetchFailure::kCancelled: return "Operation cancelled";
  }
  return "Unknown failure.";
}

}  // namespace marloway
