#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace marloway::testing {

// Runs a piece of a test in a forked child, so that what it changes about
// the process (user, umask, resource limits, signal dispositions) cannot
// leak into the test process. The child reports only through its exit code:
// the body returns a code from 0 to 119, and the codes below are the
// helper's own. The child leaves with _exit, so nothing of the parent's
// runs twice.
inline constexpr int kChildCouldNotDrop = 120;
inline constexpr int kChildThrew = 121;
inline constexpr int kChildTimedOut = 124;
// A child ended by a signal gives 128 plus the signal's number.

struct ChildUser {
  uid_t uid;
  gid_t gid;
};

// The user that RunUnprivileged runs its body as: nobody where the tests run
// as root (as CI does), since root's writes ignore permissions; otherwise
// the tester, who is unprivileged already.
ChildUser UnprivilegedUser();

// Runs body in a child as the current user and gives its exit code. The
// child is killed once the deadline passes.
int RunInChild(const std::function<int()>& body,
               std::chrono::milliseconds deadline = std::chrono::seconds(30));

// The same, as UnprivilegedUser(): the child gives up root by setgroups,
// setgid and setuid, in that order, before the body runs. Whatever the
// child must reach has to be open to that user.
int RunUnprivileged(const std::function<int()>& body,
                    std::chrono::milliseconds deadline = std::chrono::seconds(30));

// Says what an exit code of these children means, for failure messages.
std::string DescribeChildExit(int code);

}  // namespace marloway::testing
