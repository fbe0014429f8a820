// The address parser and the Location resolver. The input is a base
// address, a line feed and a Location value; the whole input is parsed as an
// address as well. What comes out must make a well-formed request.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "checks/fetch_failure.h"
#include "checks/http_request.h"
#include "request_check.h"
#include "tables/integer_text.h"

namespace {

using marloway::fuzzing::Violation;

void ParseAndBuild(std::string_view address) {
  marloway::HttpAddress parsed;
  try {
    parsed = marloway::ParseHttpAddress(address);
  } catch (const marloway::FetchFailureError&) {
    return;
  } catch (const marloway::IntegerTextError&) {
    return;
  }
  if (parsed.target.empty() || parsed.target.front() != '/')
    Violation("target without a leading /", address);
  if (parsed.target.find('#') != std::string::npos) Violation("fragment kept", address);
  if (parsed.target.find('\\') != std::string::npos) Violation("backslash kept", address);
  if (parsed.Path().find('?') != std::string::npos) Violation("query in the path", address);
  parsed.ConnectHost();
  marloway::fuzzing::CheckRequest(marloway::BuildRequest(parsed, false, ""));
  marloway::fuzzing::CheckRequest(marloway::BuildRequest(parsed, true, "a=b; c=d"));
}

// A resolved Location keeps no "." or ".." segment, unless the base had one
// ("\" counting as "/") and the Location left its path alone.
void CheckNoDotSegments(std::string_view base, const std::string& resolved) {
  std::string slashed(base);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  if (slashed.find("/.") != std::string::npos) return;
  marloway::HttpAddress parsed;
  try {
    parsed = marloway::ParseHttpAddress(resolved);
  } catch (const marloway::FetchFailureError&) {
    return;
  } catch (const marloway::IntegerTextError&) {
    return;
  }
  const std::string path(parsed.Path());
  for (std::size_t start = 0; start <= path.size();) {
    const auto end = std::min(path.find('/', start), path.size());
    const std::string_view segment = std::string_view(path).substr(start, end - start);
    if (segment == "." || segment == "..")
      Violation("dot segment left in a resolved Location", resolved);
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ParseAndBuild(input);
  const auto lf = input.find('\n');
  const std::string_view base = input.substr(0, lf);
  const std::string_view location =
      lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);
  const std::string resolved = marloway::ResolveLocation(base, location);
  ParseAndBuild(resolved);
  CheckNoDotSegments(base, resolved);
  marloway::StatusCodeOf(input);
  return 0;
}
