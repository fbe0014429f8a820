/*
 * Forks a child, runs the given function in it and turns the way it ended into one int. Run does
 * the fork and, when given a user, drops to it before the body starts; the parent meanwhile waits
 * in WaitForChild. The two public runners differ only in whether they pass such a user.
 */
#include "unprivileged_child.h"

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "tables/unique_fd.h"

namespace marloway::testing {

namespace {

// The child's end as a code: its own exit code, or one of the helper's.
int WaitForChild(pid_t pid, std::chrono::milliseconds deadline) {
  // A process descriptor becomes readable when the child ends, which gives
  // the wait a deadline without polling waitpid in a loop.
  const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool timedOut = false;
  if (pidfd) {
    pollfd ended{pidfd.Get(), POLLIN, 0};
    int ready = 0;
    do {
      ready = ::poll(&ended, 1, static_cast<int>(deadline.count()));
    } while (ready < 0 && errno == EINTR);
    timedOut = ready == 0;
  }
  // The killed child is still reaped by the waitpid below, so no zombie is left.
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Tested before the signal, or the helper's own SIGKILL would be reported as 128 + 9 = 137.
  if (timedOut) return kChildTimedOut;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

[[noreturn]] void RunBodyAndLeave(const std::function<int()>& body) {
  // Stays in place when the body throws, as the assignment is then never reached.
  int code = kChildThrew;
  try {
    code = body();
  } catch (...) {
  }
  // _exit does not flush stdio, so the body's buffered output would be lost without this.
  std::fflush(nullptr);
  ::_exit(code);
}

int Run(const std::function<int()>& body, const ChildUser* dropTo,
        std::chrono::milliseconds deadline) {
  // Whatever the parent has buffered would otherwise be written twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (dropTo) {
      const gid_t groups[] = {dropTo->gid};
      // setuid comes last because the group calls need root. If setuid(0) then succeeds, root was
      // not really given up, and the body must not run.
      if (::setgroups(1, groups) != 0 || ::setgid(dropTo->gid) != 0 || ::setuid(dropTo->uid) != 0 ||
          ::setuid(0) == 0) {
        ::_exit(kChildCouldNotDrop);
      }
    }
    // Never returns, which keeps the child from going on into the caller's test code.
    RunBodyAndLeave(body);
  }
  return WaitForChild(pid, deadline);
}

}  // namespace

ChildUser UnprivilegedUser() {
  if (::geteuid() != 0) return {::geteuid(), ::getegid()};
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) throw std::runtime_error("there is no user nobody to run unprivileged children as");
  return {nobody->pw_uid, nobody->pw_gid};
}

int RunInChild(const std::function<int()>& body, std::chrono::milliseconds deadline) {
  return Run(body, nullptr, deadline);
}

int RunUnprivileged(const std::function<int()>& body, std::chrono::milliseconds deadline) {
  // Without root, setgroups would fail, so no user is passed.
  if (::geteuid() != 0) return Run(body, nullptr, deadline);
  const ChildUser user = UnprivilegedUser();
  return Run(body, &user, deadline);
}

std::string DescribeChildExit(int code) {
  switch (code) {
    case kChildCouldNotDrop: return "the child could not give up root";
    case kChildThrew: return "the child's body threw";
    case kChildTimedOut: return "the child did not end before its deadline";
    default: break;
  }
  // 139, for example, reads as signal 11.
  if (code > 128) return "the child was ended by signal " + std::to_string(code - 128);
  return "the child's body returned " + std::to_string(code);
}

}  // namespace marloway::testing
