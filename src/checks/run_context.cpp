#include "checks/run_context.h"

namespace marloway {

// run_ takes waitLength from seams_, since the parameter has been moved from by then; seams_ must
// therefore stay declared before run_.
RunContext::RunContext(SiteTables& tables, const ControlCopies& controls, ThreadGroup& threads,
                       SharedRandom& random, WorkerSeams seams, RunData data)
    : tables_(tables),
      controls_(controls),
      threads_(threads),
      random_(random),
      seams_(std::move(seams)),
      data_(std::move(data)),
      run_(tables.TableLock(), seams_.waitLength) {}

int RunContext::RandomBelow(int bound) {
  if (seams_.randomBelow) return seams_.randomBelow(bound);
  return random_.Below(bound);
}

void RunContext::SeedRandom() { random_.Seed(seams_.seed()); }

void RunContext::StepProgress(int delta) {
  if (run_.IsStopped()) return;
  tally_.stepsPosted.fetch_add(1);
  postStep_(delta);
}

void RunContext::QueueLinkCheck(const std::string& address) {
  run_.UnlessStopped([&] { queue_.Append(address); });
}

std::unique_ptr<WorkerHttp> RunContext::CreateHttp() const {
  return CreateWorkerHttp(controls_.Proxy(), &run_.Cancel(), seams_.timeouts);
}

}  // namespace marloway
