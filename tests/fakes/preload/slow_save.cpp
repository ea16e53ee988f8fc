// Loaded into the built program with LD_PRELOAD: the rename that puts a new
// "config.ini" in place waits 1.5 s first, so that a test can act while the
// settings are being saved. Each such rename appends "saving" to the file
// named by QV_SLOW_SAVE_MARK before it waits and "saved" once done; without
// that variable nothing is slowed.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

bool IsSettingsFile(const char* path) {
  const size_t n = path != nullptr ? std::strlen(path) : 0;
  return n >= 10 && std::strcmp(path + n - 10, "config.ini") == 0;
}

void Mark(const char* text) {
  const char* mark = std::getenv("QV_SLOW_SAVE_MARK");
  if (mark == nullptr) return;
  int fd = open(mark, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t ignored = write(fd, text, std::strlen(text));
  (void)ignored;
  close(fd);
}

// The whole wait, also when a signal cuts a sleep short.
void Wait() {
  timespec left{1, 500000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Runs `rename` (the real call), slowed when it puts "config.ini" in place.
template <typename Call>
int Slowed(const char* to, Call rename) {
  const bool slow = IsSettingsFile(to) && std::getenv("QV_SLOW_SAVE_MARK") != nullptr;
  if (slow) {
    Mark("saving\n");
    Wait();
  }
  const int result = rename();
  if (slow) Mark("saved\n");
  return result;
}

template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Every way of renaming a file, whichever the file layer uses.
extern "C" int rename(const char* from, const char* to) {
  static const auto real = Real<int (*)(const char*, const char*)>("rename");
  return Slowed(to, [&] { return real(from, to); });
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static const auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  return Slowed(to, [&] { return real(from_dir, from, to_dir, to); });
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  static const auto real = Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return Slowed(to, [&] { return real(from_dir, from, to_dir, to, flags); });
}
