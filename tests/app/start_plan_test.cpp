// Start's input rules, without a window.
#include <gtest/gtest.h>

#include "app/start_plan.h"

namespace marloway {
namespace {

// Baseline that PlanStart accepts: both sites, all three formats, a chosen file and a valid thread
// count. Each case changes only what it is about, so a refusal comes from that change.
StartInput Ready(std::vector<std::string> lines) {
  StartInput input;
  input.keywordLines = std::move(lines);
  input.lensSite = input.hubSite = true;
  input.formats = {true, true, true};
  input.outputFileChosen = true;
  input.threadCountText = "3";
  return input;
}

TEST(PlanStart, RefusalsComeBeforeAnythingOfTheRun) {
  const std::string missing = kMissingInputMessage;
  struct Case {
    const char* what;
    void (*change)(StartInput&);
    std::string refusal;
  } cases[] = {
      {"no site", [](StartInput& i) { i.lensSite = i.hubSite = false; }, missing},
      {"no format",
       [](StartInput& i) {
         i.formats = {false, false, false};
       },
       missing},
      {"no results file", [](StartInput& i) { i.outputFileChosen = false; }, missing},
      // The missing input wins over a count that is too high.
      {"no file, too many threads",
       [](StartInput& i) {
         i.outputFileChosen = false;
         i.threadCountText = "302";
       },
       missing},
      {"302 threads", [](StartInput& i) { i.threadCountText = "302"; },
       "The number of threads can be at most 301."},
      {"302 threads in hex", [](StartInput& i) { i.threadCountText = "$12E"; },
       "The number of threads can be at most 301."},
      {"more threads than the open files allow",
       [](StartInput& i) {
         i.threadCountText = "127";
         i.openFileLimit = 192;
       },
       "The limit on open files is 192, enough for at most 126 threads. Please enter fewer "
       "threads or raise the limit (ulimit -n)."},
      {"too few open files for one thread",
       [](StartInput& i) {
         i.threadCountText = "1";
         i.openFileLimit = 64;
       },
       "The limit on open files is 64, enough for at most 0 threads. Please enter fewer "
       "threads or raise the limit (ulimit -n)."},
      {"10001 names",
       [](StartInput& i) {
         i.keywordLines.assign(3333, "a b");
         i.keywordLines.push_back("x");
         i.keywordLines.push_back("y");
       },
       "The keywords give 10001 names, but one run can check at most 10000 names. Please "
       "remove some keywords or name formats."},
  };
  for (const Case& c : cases) {
    StartInput input = Ready({"squidoo", "hubpages", "squidoo hubpages"});
    c.change(input);
    const StartPlan plan = PlanStart(input);
    ASSERT_TRUE(plan.refusal) << c.what;
    EXPECT_EQ(*plan.refusal, c.refusal) << c.what;
    EXPECT_EQ(plan.keywordCount, static_cast<std::int32_t>(input.keywordLines.size())) << c.what;
    EXPECT_TRUE(plan.names.empty()) << c.what;
    EXPECT_EQ(plan.progressTarget, 0) << c.what;
  }
}

TEST(PlanStart, NamesTargetAndThreadCount) {
  struct Case {
    std::vector<std::string> lines;
    bool lens, hub;
    // In order, the flags join the words of a line directly, with a hyphen and with an underscore.
    // A line without a space gives one name whichever flag is set.
    NameFormats formats;
    std::string threads;
    // Duplicates stay: "a b" and "ab" give "ab" twice. Each space is replaced on its own, so two
    // spaces give "a--b", and an empty line gives one empty name.
    std::vector<std::string> names;
    // Names times checked sites times three: 5 x 2 x 3 = 30 in the first case.
    int target;
    // Only the upper limit refuses, so 0 and -4 pass through. Text that is no integer leaves this
    // empty and sets the error instead of a refusal.
    std::optional<int> threadCount;
    std::string threadError;
  } cases[] = {
      {{"squidoo", "hubpages", "squidoo hubpages"},
       true,
       true,
       {true, true, true},
       "3",
       {"squidoo", "hubpages", "squidoohubpages", "squidoo-hubpages", "squidoo_hubpages"},
       30,
       3,
       ""},
      {{"a b", "ab"}, false, true, {true, false, false}, "1", {"ab", "ab"}, 6, 1, ""},
      {{"a  b", ""}, true, false, {true, true, true}, "0", {"ab", "a--b", "a__b", ""}, 12, 0, ""},
      {{"dog"}, true, true, {false, true, false}, "-4", {"dog"}, 6, -4, ""},
      {{}, true, true, {true, true, true}, "3", {}, 0, 3, ""},
      // Exactly 10000 names is allowed, and 301 threads.
      {std::vector<std::string>(10000, "k"),
       true,
       true,
       {true, true, true},
       "301",
       std::vector<std::string>(10000, "k"),
       60000,
       301,
       ""},
      // A thread count that is no integer still lists the names and the target.
      {{"a b"},
       true,
       true,
       {true, false, true},
       "3x",
       {"ab", "a_b"},
       12,
       std::nullopt,
       "'3x' is not a valid integer value"},
      {{"a"},
       true,
       true,
       {true, true, true},
       "",
       {"a"},
       6,
       std::nullopt,
       "'' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    StartInput input = Ready(c.lines);
    input.lensSite = c.lens;
    input.hubSite = c.hub;
    input.formats = c.formats;
    input.threadCountText = c.threads;
    const StartPlan plan = PlanStart(input);
    // Calling front() on an empty vector is undefined, so the case without lines gets its own
    // label.
    const std::string what = c.lines.empty() ? "(no lines)" : c.lines.front() + " / " + c.threads;
    EXPECT_FALSE(plan.refusal) << what;
    EXPECT_EQ(plan.names, c.names) << what;
    EXPECT_EQ(plan.keywordCount, static_cast<std::int32_t>(c.lines.size())) << what;
    EXPECT_EQ(plan.formatCount, c.formats.Count()) << what;
    EXPECT_EQ(plan.progressTarget, c.target) << what;
    EXPECT_EQ(plan.threadCount, c.threadCount) << what;
    EXPECT_EQ(plan.threadCountError, c.threadError) << what;
  }
}

}  // namespace
}  // namespace marloway
