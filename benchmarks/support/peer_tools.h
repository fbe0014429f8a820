#pragma once

#include <string>

namespace marloway::bench {

// wrk's requests per second on kept connections over `seconds`; 0 when it
// did not run.
double WrkRate(const std::string& url, int threads, int connections, int seconds);

struct AbFigures {
  bool ok = false;
  double wallMs = 0;
  double cpuPerRequestUs = 0;
};

// ab's `requests` to one address at `concurrency`, each on a new
// connection (no -k), as a worker's are at each change of site.
AbFigures RunAb(const std::string& url, int requests, int concurrency);

}  // namespace marloway::bench
