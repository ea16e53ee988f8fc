/*
 * Runs a function in a forked child under a time limit, and checks whether this machine lets tests
 * switch to uid 65534 or mount a small tmpfs. Each check returns an empty string when the action
 * is possible and otherwise a reason to skip.
 */
#include "tests/support/child_process.h"

#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace testsupport {

int RunInChild(const std::function<int()>& body, unsigned seconds) {
  pid_t child = fork();
  if (child < 0) return -1;
  // Only the low 8 bits of an exit status reach the parent, so a body returning 256 reads as 0.
  // _exit skips the atexit handlers the child inherited.
  if (child == 0) _exit(body() & 0xFF);
  // Waits with a deadline: polls the child every 10 ms.
  const time_t deadline = time(nullptr) + static_cast<time_t>(seconds);
  int status = 0;
  while (true) {
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) return -1;
    // time() counts whole seconds, so a limit of N seconds can run to about N+1 seconds.
    if (time(nullptr) > deadline) {
      kill(child, SIGKILL);
      // The killed child is reaped so that no zombie is left. A timeout, a signal death and a
      // failed fork all give -1.
      waitpid(child, &status, 0);
      return -1;
    }
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool BecomeNobody() {
  // Groups are dropped before the uid, because after setuid the process can no longer change them.
  return geteuid() == 0 && setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 &&
         geteuid() == 65534;
}

std::string WhyNoOtherUser() {
  if (geteuid() != 0) return "the tests do not run as root, so they cannot become another user";
  // Tried in a child because the switch cannot be undone.
  if (RunInChild([] { return BecomeNobody() ? 0 : 1; }) != 0) return "uid 65534 is not available here";
  return "";
}

bool MountSmallTmpfs(const std::string& dir, unsigned long bytes) {
  if (unshare(CLONE_NEWNS) != 0) return false;
  // Mounts are made private so that the tmpfs stays inside the new namespace and is not seen
  // outside it.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string options = "size=" + std::to_string(bytes);
  return mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

std::string WhyNoSmallTmpfs() {
  char dir[] = "/tmp/qvtmpfs-XXXXXX";
  if (mkdtemp(dir) == nullptr) return "no folder for the mount point";
  const int result = RunInChild([&] { return MountSmallTmpfs(dir, 65536) ? 0 : 1; });
  // The mount ended with the child's namespace, so the empty folder can be removed.
  rmdir(dir);
  return result == 0 ? "" : "a tmpfs cannot be mounted here (no privilege for a mount namespace)";
}

}  // namespace testsupport
