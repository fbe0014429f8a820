#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "checks/worker_http.h"

namespace marloway {

// The states of the window's controls that workers read. The window's thread
// keeps each equal to its control whenever the control changes, so a worker
// reads the state of the moment without waiting for the window's thread.
// (The two site boxes are kept by the site tables themselves.)
class ControlCopies {
 public:
  void SetLinkPopularity(bool on) { linkPopularity_ = on; }  // "Check Yahoo for link popularity"
  bool LinkPopularity() const { return linkPopularity_; }

  void SetWithQuotes(bool on) { withQuotes_ = on; }  // "With quotes"
  bool WithQuotes() const { return withQuotes_; }

  void SetDoNotCheck(bool on) { doNotCheck_ = on; }  // "Do not check"
  bool DoNotCheck() const { return doNotCheck_; }

  void SetKeywordLines(std::vector<std::string> lines) {
    std::lock_guard lock(mutex_);
    keywordLines_ = std::move(lines);
  }
  std::vector<std::string> KeywordLines() const {
    std::lock_guard lock(mutex_);
    return keywordLines_;
  }

  void SetProxy(ProxySetting proxy) {
    std::lock_guard lock(mutex_);
    proxy_ = std::move(proxy);
  }
  ProxySetting Proxy() const {
    std::lock_guard lock(mutex_);
    return proxy_;
  }

 private:
  std::atomic<bool> linkPopularity_{false};
  std::atomic<bool> withQuotes_{true};
  std::atomic<bool> doNotCheck_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> keywordLines_;
  ProxySetting proxy_;
};

}  // namespace marloway
