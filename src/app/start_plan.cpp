#include "app/start_plan.h"

#include "app/process_limits.h"

#include "checks/run_context.h"
#include "checks/run_pacing.h"
#include "tables/integer_text.h"
#include "tables/site_tables.h"

namespace marloway {

StartPlan PlanStart(const StartInput& input) {
  StartPlan plan;
  plan.keywordCount = static_cast<std::int32_t>(input.keywordLines.size());

  // One message for every missing input.
  if (!(input.lensSite || input.hubSite) || input.formats.Count() == 0 || !input.outputFileChosen) {
    plan.refusal = kMissingInputMessage;
    return plan;
  }

  // The tables end at row 10000 and a run holds at most 301 workers: refuse
  // more before anything of the run is set up.
  std::size_t nameCount = 0;
  for (const std::string& line : input.keywordLines) {
    nameCount += static_cast<std::size_t>(NameCountOfKeyword(line, input.formats));
  }
  if (nameCount > static_cast<std::size_t>(kMaxNames)) {
    plan.refusal = "The keywords give " + std::to_string(nameCount) +
                   " names, but one run can check at most " + std::to_string(kMaxNames) +
                   " names. Please remove some keywords or name formats.";
    return plan;
  }
  const std::optional<std::int32_t> threads = ReadIntegerText(input.threadCountText);
  if (threads && *threads > kMaxWorkThreads) {
    plan.refusal = "The number of threads can be at most " + std::to_string(kMaxWorkThreads) + ".";
    return plan;
  }
  // Refused here rather than failing mid-run: Qt and GLib abort the process
  // when a thread of theirs finds no descriptor left.
  if (threads && input.openFileLimit &&
      *threads > ThreadsWithinOpenFileLimit(*input.openFileLimit)) {
    plan.refusal = "The limit on open files is " + std::to_string(*input.openFileLimit) +
                   ", enough for at most " +
                   std::to_string(ThreadsWithinOpenFileLimit(*input.openFileLimit)) +
                   " threads. Please enter fewer threads or raise the limit (ulimit -n).";
    return plan;
  }

  plan.formatCount = input.formats.Count();
  plan.names.reserve(nameCount);
  for (const std::string& line : input.keywordLines) {
    AppendNamesOfKeyword(line, input.formats, plan.names);
  }
  const auto perSite = static_cast<std::int32_t>(plan.names.size());
  const std::int32_t sites = (input.lensSite && input.hubSite) ? 2 : 1;
  plan.progressTarget = sites * kProgressStepsPerName * perSite;
  if (threads) {
    plan.threadCount = *threads;
  } else {
    plan.threadCountError = IntegerTextError(input.threadCountText).what();
  }
  return plan;
}

}  // namespace marloway
