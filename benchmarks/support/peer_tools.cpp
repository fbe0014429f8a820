/*
 * Runs wrk and ab as child processes and picks their figures out of the printed report, line by
 * line. A line that does not match a pattern leaves its variable alone, so the starting values
 * stand for a report that never came.
 */
#include "peer_tools.h"

#include <cstdio>
#include <sstream>

#include "child_process.h"

namespace marloway::bench {

double WrkRate(const std::string& url, int threads, int connections, int seconds) {
  const ChildRun wrk =
      RunChild({"/usr/bin/wrk", "-t" + std::to_string(threads), "-c" + std::to_string(connections),
                "-d" + std::to_string(seconds) + "s", url});
  double rate = 0;
  std::istringstream lines(wrk.output);
  for (std::string line; std::getline(lines, line);)
    std::sscanf(line.c_str(), "Requests/sec: %lf", &rate);
  return rate;
}

AbFigures RunAb(const std::string& url, int requests, int concurrency) {
  const ChildRun ab = RunChild({"/usr/bin/ab", "-q", "-n", std::to_string(requests), "-c",
                                std::to_string(concurrency), url});
  AbFigures f;
  // Starting at -1, a report without a failure count cannot pass as one with no failures.
  int complete = 0, failed = -1;
  std::istringstream lines(ab.output);
  for (std::string line; std::getline(lines, line);) {
    std::sscanf(line.c_str(), "Complete requests: %d", &complete);
    std::sscanf(line.c_str(), "Failed requests: %d", &failed);
  }
  f.ok = ab.status == 0 && complete == requests && failed == 0;
  f.wallMs = ab.wallMs;
  // With 2 CPU seconds over 10000 requests this is 200 microseconds each; requests must be above
  // 0.
  f.cpuPerRequestUs = ab.cpuSeconds * 1e6 / requests;
  return f;
}

}  // namespace marloway::bench
