#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace marloway {

// Page addresses waiting for the link-popularity worker, first in, first
// out; duplicates are kept.
class LinkQueue {
 public:
  void Append(std::string address) {
    std::lock_guard lock(mutex_);
    addresses_.push_back(std::move(address));
    ++appended_;
  }
  // Looks, takes and removes under one hold, so no address is taken twice.
  std::optional<std::string> TakeFirst() {
    std::lock_guard lock(mutex_);
    if (addresses_.empty()) return std::nullopt;
    std::string first = std::move(addresses_.front());
    addresses_.pop_front();
    return first;
  }
  std::size_t Size() const {
    std::lock_guard lock(mutex_);
    return addresses_.size();
  }
  // Every address ever appended, taken or not.
  std::size_t Appended() const {
    std::lock_guard lock(mutex_);
    return appended_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> addresses_;
  std::size_t appended_ = 0;
};

}  // namespace marloway
