// The page rules on any page: the result-link ranks, the inlink count and
// the availability markers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "checks/google_thread.h"
#include "checks/work_thread.h"
#include "checks/yahoo_thread.h"
#include "request_check.h"

namespace {

// A rank is "---" or a decimal number that starts at 1 and has no leading zero: "10" passes, "0",
// "07" and an empty text do not. Its size is not limited.
bool IsRank(const std::string& text) {
  if (text == "---") return true;
  if (text.empty() || text.front() == '0') return false;
  return text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using marloway::fuzzing::Violation;
  const std::string_view page(reinterpret_cast<const char*>(data), size);

  const marloway::SearchRanks ranks = marloway::RankResultPage(page, "squidoo.com", "hubpages.com");
  // Both ranks must time out together; "Timeout" beside a number falls through to IsRank and is
  // reported.
  const bool timeout = ranks.lens == "Timeout" && ranks.hub == "Timeout";
  if (!timeout && !(IsRank(ranks.lens) && IsRank(ranks.hub)))
    Violation("rank text", ranks.lens + " " + ranks.hub);

  const std::string count = marloway::InlinkCountOf(page);
  if (count != "---" && count.find_first_of(", \t\n\r\f") != std::string::npos)
    Violation("inlink count", count);

  // The answer is dropped, since any answer is allowed; the call only has to come back without
  // crashing or throwing.
  marloway::IsNameAvailable(page);
  return 0;
}
