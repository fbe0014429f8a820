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
  };

  void Add(std::string_view text) {
    std::lock_guard lock(mutex_);
    const int count = ++counts_[std::string(text)];
    ++summary_.failed;
    if (count > summary_.mostCommonCount) {
      summary_.mostCommonCount = count;
      if (summary_.mostCommon != text) summary_.mostCommon = text;
    }
  }

  Summary Read() const {
    std::lock_guard lock(mutex_);
    return summary_;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, int> counts_;
  Summary summary_;
};

}  // namespace marloway
