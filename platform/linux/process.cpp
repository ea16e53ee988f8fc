#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/linux/poll_wait.h"

extern char** environ;

namespace plat {

namespace {

void CloseEnd(intptr_t& fd) {
  if (fd >= 0) close(static_cast<int>(fd));
  fd = -1;
}

bool HasSlash(const std::string& s) { return s.find('/') != std::string::npos; }

// Where the kernel cannot watch a process through a descriptor, WaitFor
// looks at the child this often.
constexpr uint32_t kExitLookMs = 50;

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

ProcessPipe::~ProcessPipe() {
  CloseEnd(read_end_);
  CloseEnd(write_end_);
}

bool ProcessPipe::Create() {
  CloseEnd(read_end_);
  CloseEnd(write_end_);
  // Close-on-exec from the start: a child started by another thread at the
  // same moment never inherits either end.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end_ = fds[0];
  write_end_ = fds[1];
  return true;
}

void ProcessPipe::CloseWriteEnd() { CloseEnd(write_end_); }

uint32_t ProcessPipe::Read(uint8_t* buffer, uint32_t size) {
  if (read_end_ < 0 || size == 0) return 0;
  for (;;) {
    ssize_t n = read(static_cast<int>(read_end_), buffer, size);
    if (n >= 0) return static_cast<uint32_t>(n);
    if (errno != EINTR) return 0;
  }
}

ChildProcess::ChildProcess() { wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

ChildProcess::~ChildProcess() {
  if (pid_ > 0) Wait();
  CloseEnd(exit_watch_);
  CloseEnd(wake_);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const ProcessPipe& output) {
  if (pid_ > 0 || argv.empty() || argv[0].empty() || output.write_end_ < 0) return false;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const int out = static_cast<int>(output.write_end_);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  // The duplicates lose close-on-exec; everything from 3 up is closed, so
  // nothing else of ours (sockets, ports, other runs' pipes) reaches the child.
  bool ok = posix_spawn_file_actions_adddup2(&actions, out, 1) == 0 &&
            posix_spawn_file_actions_adddup2(&actions, out, 2) == 0 &&
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
            posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
  // The program ignores SIGPIPE and may block signals in its threads; the
  // child must not inherit either.
  sigset_t empty;
  sigset_t pipe_signal;
  sigemptyset(&empty);
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // A group of its own (its number is the child's process id): ending the
  // group ends whatever the uploader started too.
  ok = ok && posix_spawnattr_setsigmask(&attr, &empty) == 0 &&
       posix_spawnattr_setsigdefault(&attr, &pipe_signal) == 0 && posix_spawnattr_setpgroup(&attr, 0) == 0 &&
       posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP) == 0;

  pid_t pid = -1;
  if (ok) {
    int err = HasSlash(argv[0]) ? posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ)
                                : posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    ok = err == 0;
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (!ok) return false;
  pid_ = pid;
  ended_ = false;
  // Readable once the child has ended (and close-on-exec); without it
  // WaitFor looks now and then.
  exit_watch_ = syscall(SYS_pidfd_open, pid, 0);
  return true;
}

ChildWait ChildProcess::WaitFor(const ProcessPipe* output, uint32_t timeout_ms) {
  ChildWait seen;
  if (pid_ <= 0) {
    seen.ended = true;
    return seen;
  }
  pollfd fds[3];
  nfds_t count = 0;
  int output_index = -1;
  if (output != nullptr && output->read_end_ >= 0) {
    output_index = static_cast<int>(count);
    fds[count++] = {static_cast<int>(output->read_end_), POLLIN, 0};
  }
  const int wake_index = static_cast<int>(count);
  if (wake_ >= 0) fds[count++] = {static_cast<int>(wake_), POLLIN, 0};
  // Once the child has ended its watch stays readable: it is left out then.
  if (!ended_) {
    if (exit_watch_ >= 0) {
      fds[count++] = {static_cast<int>(exit_watch_), POLLIN, 0};
    } else if (timeout_ms > kExitLookMs) {
      timeout_ms = kExitLookMs;
    }
  }
  const int64_t deadline = DeadlineAfterMillis(NowNanos(), timeout_ms);
  for (;;) {
    const int64_t left = deadline - NowNanos();
    timespec ts{static_cast<time_t>(left > 0 ? left / 1000000000 : 0),
                static_cast<long>(left > 0 ? left % 1000000000 : 0)};
    const int r = ppoll(fds, count, &ts, nullptr);
    if (r >= 0 || errno != EINTR) break;
  }
  if (output_index >= 0 && fds[output_index].revents != 0) seen.output = true;
  if (wake_ >= 0 && fds[wake_index].revents != 0) {
    uint64_t value;
    seen.woken = read(static_cast<int>(wake_), &value, sizeof value) == sizeof value;
  }
  // Whether the child has ended, without collecting it: its process id, and
  // with it the group number, stays ours until Wait.
  if (!ended_) {
    siginfo_t info{};
    ended_ = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
  }
  seen.ended = ended_;
  return seen;
}

void ChildProcess::Wake() {
  if (wake_ < 0) return;
  const uint64_t one = 1;
  ssize_t written = write(static_cast<int>(wake_), &one, sizeof one);
  (void)written;  // a counter that is already set wakes just as well
}

void ChildProcess::SignalGroup(bool kill) {
  if (pid_ > 0) ::kill(-static_cast<pid_t>(pid_), kill ? SIGKILL : SIGTERM);
}

int32_t ChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(static_cast<pid_t>(pid_), &status, 0);
  } while (r < 0 && errno == EINTR);
  pid_ = -1;
  CloseEnd(exit_watch_);
  if (r < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string FindProgramInPath(const std::string& name) {
  if (name.empty() || HasSlash(name)) return "";
  // As the C library's program search: an unset PATH means the standard
  // folders, an empty entry the current folder.
  const char* env = std::getenv("PATH");
  const std::string path = env != nullptr ? env : "/bin:/usr/bin";
  size_t start = 0;
  for (;;) {
    const size_t colon = path.find(':', start);
    const std::string folder = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string::npos) return "";
    start = colon + 1;
  }
}

}  // namespace plat
