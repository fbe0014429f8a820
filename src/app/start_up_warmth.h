#pragma once

#include <thread>

namespace marloway {

// Loads, on a thread of its own, what the window's first paint waits for
// and what no widget needs until then: the font database (fontconfig's
// configuration and caches) and the image-format plugins, which the first
// PNG that Qt reads loads (the style draws the radio frame from one). Both
// are shared by every thread, so the window's thread finds them ready or
// waits only for what is left. Only the first one made in a process does
// anything; the application must outlive it.
class StartUpWarmth {
 public:
  StartUpWarmth();
  ~StartUpWarmth();
  StartUpWarmth(const StartUpWarmth&) = delete;
  StartUpWarmth& operator=(const StartUpWarmth&) = delete;

 private:
  std::thread thread_;
};

}  // namespace marloway
