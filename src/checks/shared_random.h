#pragma once

#include <cstdint>
#include <mutex>
#include <random>

namespace marloway {

// The pseudo-random generator that the search-rank worker seeds and the
// link-popularity worker draws from too; draws are serialised.
class SharedRandom {
 public:
  void Seed(std::uint64_t seed) {
    std::lock_guard lock(mutex_);
    engine_.seed(seed);
  }
  // A whole number drawn uniformly from 0 to bound - 1.
  int Below(int bound) {
    std::lock_guard lock(mutex_);
    return std::uniform_int_distribution<int>(0, bound - 1)(engine_);
  }

 private:
  std::mutex mutex_;
  std::mt19937_64 engine_;
};

}  // namespace marloway
