#pragma once

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace marloway {

// The longest name Linux keeps for a thread, the terminating zero aside.
inline constexpr std::size_t kThreadNameMax = 15;

// Names the calling thread, so that top -H, perf and gdb tell the run's
// threads apart; a longer name is cut, as the kernel would refuse it.
inline void NameThisThread(std::string name) {
  name.resize(std::min(name.size(), kThreadNameMax));
  pthread_setname_np(pthread_self(), name.c_str());
}

// The calling thread's name, as NameThisThread left it.
inline std::string ThisThreadName() {
  char name[kThreadNameMax + 1] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

}  // namespace marloway
