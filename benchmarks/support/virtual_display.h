#pragma once

#include <sys/types.h>

#include <string>

namespace marloway::bench {

// A virtual X display of our own (Xvfb, no TCP), up once it accepts
// clients; stopped in the destructor.
class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":N", or empty when it did not come up, and then why.
  const std::string& Display() const { return display_; }
  const std::string& Failure() const { return failure_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string failure_;
};

}  // namespace marloway::bench
