#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "checks/run_context.h"

namespace marloway {

// The two rank texts of one search: a position, "---" or "Timeout".
struct SearchRanks {
  std::string lens;
  std::string hub;
};

// Ranks a result page: the result links numbered in page order, the first
// that points at each site. A page without any result link ranks "Timeout".
SearchRanks RankResultPage(std::string_view page, std::string_view lensMark,
                           std::string_view hubMark);

// Searches every keyword line once and writes each site's rank into the rows
// of the keyword's written forms.
class TGoogleThread : public WorkerThread {
 public:
  explicit TGoogleThread(std::shared_ptr<RunContext> context) : context_(std::move(context)) {}

 protected:
  void ThreadBody() override;

 private:
  std::shared_ptr<RunContext> context_;
};

}  // namespace marloway
