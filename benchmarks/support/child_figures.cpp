/*
 * Turns named measurements into text lines and back, so that one process can hand them to another,
 * and reads a thread's CPU time and the process's resident memory from the system.
 */
#include "child_figures.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace marloway::bench {

void PrintFigures(const Figures& figures) {
  for (const auto& [key, value] : figures) std::printf("%s %.6f\n", key.c_str(), value);
  std::fflush(stdout);
}

Figures ParseFigures(const std::string& text) {
  Figures figures;
  // Parsing ends at the first pair whose second word is not a number; a repeated key keeps its
  // last value.
  std::istringstream lines(text);
  std::string key;
  double value;
  while (lines >> key >> value) figures[key] = value;
  return figures;
}

double ThreadCpuSeconds(pthread_t thread) {
  clockid_t clock{};
  timespec t{};
  if (::pthread_getcpuclockid(thread, &clock) != 0 || ::clock_gettime(clock, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double ResidentMb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    long kb = 0;
    if (std::sscanf(line.c_str(), "VmRSS: %ld kB", &kb) == 1) return static_cast<double>(kb) / 1e3;
  }
  return 0;
}

}  // namespace marloway::bench
