#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace marloway::bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The middle of the rounds: one slow round, a scheduler hiccup, does not move it.
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace marloway::bench
