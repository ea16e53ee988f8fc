#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace plat {

namespace {

void CloseEnd(intptr_t& fd) {
  if (fd >= 0) close(static_cast<int>(fd));
  fd = -1;
}

bool HasSlash(const std::string& s) { return s.find('/') != std::string::npos; }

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

ChildProcess::~ChildProcess() {
  if (pid_ > 0) Wait();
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
  ok = ok && posix_spawnattr_setsigmask(&attr, &empty) == 0 &&
       posix_spawnattr_setsigdefault(&attr, &pipe_signal) == 0 &&
       posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;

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
  return true;
}

int32_t ChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(static_cast<pid_t>(pid_), &status, 0);
  } while (r < 0 && errno == EINTR);
  pid_ = -1;
  if (r < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace plat
