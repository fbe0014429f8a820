/*
 * Starts Xvfb on a display number that it chooses itself, and waits up to 20 seconds to read that
 * number from a pipe. The constructor ends with either display_ or failure_ set. The destructor
 * stops and reaps the child whenever one was spawned, even if it never reported a number.
 */
#include "virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "../bench_figures.h"
#include "support/pipe_ends.h"

namespace marloway::bench {

using namespace std::chrono_literals;

VirtualDisplay::VirtualDisplay() {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) {
    failure_ = "/usr/bin/Xvfb is missing (package xvfb)";
    return;
  }
  // Xvfb writes its display number on this pipe once it accepts clients.
  std::optional<testing::PipeEnds> ready = testing::OpenPipe(O_CLOEXEC);
  if (!ready) {
    failure_ = "no pipe";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The write end must reach Xvfb: a copy of it without close-on-exec.
  posix_spawn_file_actions_adddup2(&actions, ready->write.Get(), 9);
  std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", "9", "-nolisten",
                                   "tcp",           "-screen",    "0", "1280x1024x24"};
  // These pointers lead into the strings of args, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A pid of -1 skips both the wait below and the kill in the destructor.
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // With our write end closed, an Xvfb that exits early ends the read at once instead of using up
  // the deadline.
  ready->write.Reset();
  std::string number;
  pollfd p{ready->read.Get(), POLLIN, 0};
  const auto deadline = Clock::now() + 20s;
  while (pid_ > 0 && number.find('\n') == std::string::npos && Clock::now() < deadline) {
    // At least 1 ms, because a negative timeout would make poll wait without limit. A timeout or
    // an interrupted poll goes back to the deadline check.
    if (::poll(&p, 1, static_cast<int>(std::max<double>(1, Ms(deadline - Clock::now())))) <= 0)
      continue;
    char c[16];
    const ssize_t n = ::read(ready->read.Get(), c, sizeof c);
    if (n <= 0) break;
    // The number may come in pieces: "9" and then "9\n" end up as ":99".
    number.append(c, static_cast<std::size_t>(n));
  }
  ready.reset();
  if (number.find('\n') == std::string::npos) {
    failure_ = "Xvfb did not come up";
    return;
  }
  display_ = ":" + number.substr(0, number.find('\n'));
}

VirtualDisplay::~VirtualDisplay() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

}  // namespace marloway::bench
