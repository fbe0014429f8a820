#pragma once

#include <thread>

namespace marloway {

// Reads fontconfig's configuration and font caches on a thread of its own.
// Made by a program before its QApplication: the application's start
// (libraries, the display) leaves the thread time to finish before the
// window asks for its first font.
class FontConfigurationWarmth {
 public:
  FontConfigurationWarmth();
  ~FontConfigurationWarmth();
  FontConfigurationWarmth(const FontConfigurationWarmth&) = delete;
  FontConfigurationWarmth& operator=(const FontConfigurationWarmth&) = delete;

 private:
  std::thread thread_;
};

// Loads, on a thread of its own, what the window's first paint waits for
// and what no widget needs until then: Qt's font database and the
// image-format plugins, which the first PNG that Qt reads loads (the style
// draws the radio frame from one). Both are shared by every thread, so the
// window's thread finds them ready or waits only for what is left. Only the
// first one made in a process does anything; the application must outlive
// it.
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
