#pragma once

#include <sys/resource.h>

#include <string>
#include <vector>

namespace marloway::bench {

double CpuSeconds(const rusage& usage);

struct ChildRun {
  double wallMs = 0;
  double cpuSeconds = 0;
  double peakRssMb = 0;
  int status = -1;  // the exit code; -1 when it did not start or was killed
  std::string output;
};

// Runs a program to its end: its standard output collected (its errors
// passed through when `showErrors`, else dropped), its wall time from just
// before the fork, its CPU and peak memory. `env` entries ("NAME=value")
// replace or add to this process's environment. When `forkTimeArg` is set,
// that argument is replaced by the steady clock's reading just before the
// fork, in nanoseconds, so that the child can time its own start-up.
ChildRun RunChild(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                  bool showErrors = false, int forkTimeArg = -1);

// This program's own path, for running it again in another mode.
std::string SelfPath();

}  // namespace marloway::bench
