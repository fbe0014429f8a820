#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "checks/page_names.h"

namespace marloway {

// What Start reads from the window, as plain values.
struct StartInput {
  std::vector<std::string> keywordLines;
  bool lensSite = false;
  bool hubSite = false;
  NameFormats formats;
  bool outputFileChosen = false;
  std::string threadCountText;
  // The soft limit on open files; nothing when unlimited.
  std::optional<std::uint64_t> openFileLimit;
};

// What Start does with that input. The window applies it in Start's own
// order, so a thread-count error still leaves the names listed and the
// target set.
struct StartPlan {
  std::int32_t keywordCount = 0;
  // A message-box text: nothing of the run is set up.
  std::optional<std::string> refusal;
  std::int32_t formatCount = 0;
  std::vector<std::string> names;
  std::int32_t progressTarget = 0;
  // The thread count, or else the error box's failure text.
  std::optional<std::int32_t> threadCount;
  std::string threadCountError;
};

inline constexpr const char* kMissingInputMessage =
    "Check at least one checkbox in each group and select output file!";

StartPlan PlanStart(const StartInput& input);

}  // namespace marloway
