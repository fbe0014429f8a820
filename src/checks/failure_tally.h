#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace marloway {

// How many checks failed, and with which text most often: workers add each
// failure as they write its cells, and a reader takes the summary without a
// look at the tables.
class FailureTally {
 public:
  struct Summary {
    int failed = 0;
    std::string mostCommon;
    int mostCommonCount = 0;
    // The commonest failure was in the connection itself (IsConnectionFailure).
    bool mostCommonIsConnection = false;
  };

  void Add(std::string_view text, bool connectionFailure = false) {
    std::lock_guard lock(mutex_);
    Count& count = counts_[std::string(text)];
    ++count.failures;
    count.connection |= connectionFailure;
    ++summary_.failed;
    if (count.failures > summary_.mostCommonCount) {
      summary_.mostCommonCount = count.failures;
      if (summary_.mostCommon != text) summary_.mostCommon = text;
      summary_.mostCommonIsConnection = count.connection;
    }
  }

  Summary Read() const {
    std::lock_guard lock(mutex_);
    return summary_;
  }

 private:
  struct Count {
    int failures = 0;
    bool connection = false;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Count> counts_;
  Summary summary_;
};

}  // namespace marloway
