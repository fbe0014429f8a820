#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace marloway {

// An absolute "http://" address taken apart. ParseHttpAddress throws
// FetchFailureError for an https or otherwise unusable address.
struct HttpAddress {
  std::string host;  // as written, brackets of an IPv6 literal kept
  int port = 80;
  std::string target;  // path, document name and query; at least "/"
  std::string_view Path() const { return std::string_view(target).substr(0, target.find('?')); }
  // The host without IPv6 brackets, for name resolution.
  std::string_view ConnectHost() const;
};

// "\" is taken as "/" and nothing from "#" on is kept. A port that is not
// decimal digits from 1 to 65535, or user information before the host,
// throws FetchFailureError (kInvalidAddress).
HttpAddress ParseHttpAddress(std::string_view input);
// The same into `result`, whose strings keep their room from one request to
// the next; on a throw `result` holds nothing worth reading.
void ParseHttpAddress(std::string_view input, HttpAddress& result);

// The address a "Location" value points to, seen from `base`.
std::string ResolveLocation(std::string_view base, std::string_view location);

// The request as it goes on the wire. `absoluteForm` is for an HTTP proxy.
std::string BuildRequest(const HttpAddress& address, bool absoluteForm, std::string_view cookies);
// The same into `request`, which is cleared first.
void BuildRequest(const HttpAddress& address, bool absoluteForm, std::string_view cookies,
                  std::string& request);

// The status code of a status line: its second blank-separated word, when
// that is a number.
std::optional<int> StatusCodeOf(std::string_view statusLine);

}  // namespace marloway
