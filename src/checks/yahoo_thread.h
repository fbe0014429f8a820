#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "checks/run_context.h"

namespace marloway {

// The Link Popularity value of an explorer page: "---" when it reports no
// inbound links, else the count after the first "of about" marker with its
// commas removed, or the empty text when the page holds none.
std::string InlinkCountOf(std::string_view page);

// The value of a failed lookup: the failure's text, or "Error" when blank.
std::string FailureValue(const std::string& message);

// Looks up the inbound-link count of every queued page, paced to at most one
// request every 2 to 5 clock seconds. It ends only when the run is stopped.
class TYahooThread : public WorkerThread {
 public:
  explicit TYahooThread(std::shared_ptr<RunContext> context) : context_(std::move(context)) {}

 protected:
  void ThreadBody() override;

 private:
  std::string LookUp(WorkerHttp& http, const std::string& address);

  std::shared_ptr<RunContext> context_;
  // Seconds on the worker's clock; 32 bits would stop the pacing in 2038.
  std::int64_t LastQueryTime = 0;
};

}  // namespace marloway
