#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/unprivileged_child.h"

namespace marloway::testing {

// A process's limits (open files, address space) hold for all of it, Qt's
// threads included: such a case runs in a child process of its own, this
// test program started again with its limits set before it starts, holding
// no descriptor of ours. `test` names a DISABLED_ test, which runs only
// there. `variables` ("NAME=value") are the child's whole environment
// besides QT_QPA_PLATFORM: how the parent hands it a server's address.
struct ChildLimit {
  int resource;
  rlim_t soft;
  std::optional<rlim_t> hard;  // unset: as it is
};

// `joinCgroup`, where given, is a cgroup's cgroup.procs file that the child
// enters before it starts.
inline int RunChildTest(const std::string& test, const std::vector<ChildLimit>& limits,
                        std::vector<std::string> variables = {},
                        std::chrono::milliseconds deadline = std::chrono::seconds(180),
                        const std::string& joinCgroup = {}) {
  std::vector<std::pair<int, rlimit>> set;
  for (const ChildLimit& l : limits) {
    rlimit now{};
    ::getrlimit(l.resource, &now);
    set.push_back({l.resource, rlimit{l.soft, l.hard.value_or(now.rlim_max)}});
  }
  const std::string filter = "--gtest_filter=" + test;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()),
                             const_cast<char*>("--gtest_also_run_disabled_tests"), nullptr};
  variables.push_back("QT_QPA_PLATFORM=offscreen");
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  return RunInChild(
      [&] {
        ::close_range(3, ~0U, 0);
        if (!joinCgroup.empty()) {
          const int procs = ::open(joinCgroup.c_str(), O_WRONLY | O_CLOEXEC);
          if (procs < 0 || ::write(procs, "0", 1) != 1) return 102;
          ::close(procs);
        }
        for (const auto& [resource, limit] : set) {
          if (::setrlimit(resource, &limit) != 0) return 100;
        }
        ::execve(argv[0], argv.data(), envp.data());
        return 101;
      },
      deadline);
}

// What a child test was handed, or "" outside one.
inline std::string ChildVariable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace marloway::testing
