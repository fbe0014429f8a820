#pragma once

#include <exception>
#include <string>

namespace marloway {

// Every way a fetch can fail short of an unsuccessful status. The client works
// with these and turns them into message texts only in FailureText.
enum class FetchFailure {
  kReadTimeout,
  kWriteTimeout,  // shown as "Read Timeout" too, the text the system has always given
  kFetchTimeout,  // the fetch as a whole too slow or too long; "Read Timeout" as well
  kConnectTimeout,
  kSocketError,  // carries the socket error number
  kClosedGracefully,
  kNotConnected,
  kMaxLineLength,
  kHttpsNotSupported,
  kSocks4Rejected,
  kSocks4NoIdentd,
  kSocks4UserIdMismatch,
  kSocks4Unknown,
  kSocks5NoResponse,
  kSocks5BadMethod,
  kSocks5GeneralFailure,
  kSocks5NotAllowed,
  kSocks5NetworkUnreachable,
  kSocks5HostUnreachable,
  kSocks5ConnectionRefused,
  kSocks5TtlExpired,
  kSocks5CommandNotSupported,
  kSocks5AddressTypeNotSupported,
  kSocks5Unknown,
  kSocksHostTooLong,
  kInvalidHostCharacters,
  kInvalidAddress,
  kBodyTooLarge,
  kHeadTooLarge,
  kInvalidFraming,  // a reply whose length or chunks cannot be read one way only
  kTooManyInterimReplies,
  kCancelled,
};

// Name resolution failures have no errno; they use the resolver numbers the
// program has always shown (the WSAHOST_NOT_FOUND family), so reports read
// the same on every platform.
inline constexpr int kHostNotFound = 11001;
inline constexpr int kHostNotFoundTryAgain = 11002;
inline constexpr int kNameServerFailure = 11003;
inline constexpr int kNoAddressForName = 11004;

// The message text of a failure; `number` is used by kSocketError only.
std::string FailureText(FetchFailure failure, int number = 0);

// Whether the failure is in the connection itself: the peer (through a
// proxy, the proxy) could not be reached or the socket failed. An answer the
// peer sent, a SOCKS refusal or a status line, is not.
bool IsConnectionFailure(FetchFailure failure);

// The short text after "Socket Error # N" and CR LF.
std::string SocketErrorText(int number);

// Thrown inside the client; WorkerHttp turns it into an HttpError.
class FetchFailureError : public std::exception {
 public:
  explicit FetchFailureError(FetchFailure failure, int number = 0)
      : failure_(failure), number_(number), text_(FailureText(failure, number)) {}
  FetchFailure Failure() const { return failure_; }
  int Number() const { return number_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  FetchFailure failure_;
  int number_;
  std::string text_;
};

}  // namespace marloway
