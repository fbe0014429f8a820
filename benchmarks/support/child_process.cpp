/*
 * Runs a program as a child with posix_spawn and gathers its standard output, exit code, elapsed
 * time, CPU time and peak memory. RunChild builds the argument and environment arrays, starts the
 * child on a pipe, reads that pipe to its end, then collects the child with wait4, whose usage
 * record supplies the CPU and memory figures. SelfPath gives the path needed to start the same
 * program again.
 */
#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>

#include "../bench_figures.h"
#include "support/pipe_ends.h"

namespace marloway::bench {
namespace {

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& env) {
  std::vector<std::string> merged;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& set) {
      // The '=' is part of the comparison, so setting PATH=x replaces PATH but leaves PATHEXT
      // alone.
      return entry.compare(0, set.find('=') + 1, set, 0, set.find('=') + 1) == 0;
    });
    if (!replaced) merged.push_back(entry);
  }
  merged.insert(merged.end(), env.begin(), env.end());
  return merged;
}

}  // namespace

double CpuSeconds(const rusage& usage) { return Seconds(usage.ru_utime) + Seconds(usage.ru_stime); }

ChildRun RunChild(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  bool showErrors, int forkTimeArg) {
  std::vector<std::string> argText = args;
  std::vector<std::string> envText = MergedEnvironment(env);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  ChildRun result;
  std::optional<testing::PipeEnds> out = testing::OpenPipe(O_CLOEXEC);
  if (!out) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out->write.Get(), STDOUT_FILENO);
  if (!showErrors)
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  if (forkTimeArg >= 0 && forkTimeArg < static_cast<int>(argText.size())) {
    argText[static_cast<std::size_t>(forkTimeArg)] = std::to_string(
        std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count());
  }
  // The pointers are taken only after the time is written, since that assignment may move the
  // string's buffer.
  std::vector<char*> argv;
  for (auto& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end still open, the read loop would never see the end of the output.
  out->write.Reset();
  if (spawned) {
    // Reading comes before wait4, because a child that fills the pipe would block and never exit.
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out->read.Get(), buffer, sizeof buffer)) > 0)
      result.output.append(buffer, static_cast<std::size_t>(n));
    rusage usage{};
    int status = 0;
    ::wait4(pid, &status, 0, &usage);
    result.wallMs = Ms(Clock::now() - start);
    result.cpuSeconds = CpuSeconds(usage);
    // ru_maxrss is in kilobytes on Linux, so 51200 gives 51.2.
    result.peakRssMb = static_cast<double>(usage.ru_maxrss) / 1e3;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return result;
}

std::string SelfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

}  // namespace marloway::bench
