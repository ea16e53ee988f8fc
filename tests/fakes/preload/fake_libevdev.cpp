// A stand-in for the libevdev calls the program makes, loaded into the built
// program with LD_PRELOAD, so that black-box tests and benchmarks get a game
// controller without an input device. Every node opened through it is one
// pad with the six axes X, Y, Z, RX, RY and RZ, each in the range 0..65535:
// - X follows the monotonic clock: its value is the clock's milliseconds
//   modulo 65536, so a recorded sample tells when the program polled it;
// - Y is 0, Z 65535, RX 16384, RY 40960 and RZ 32768;
// - unless the node file (a plain file standing in for the device node)
//   holds lines "x=N", "y=N", "z=N", "rx=N", "ry=N" or "rz=N": those axes
//   then read N, as the file holds it at each reading.
// No buttons, hats or force feedback; reading never has events waiting.
// A node file removed while open is an unplugged device: reading it fails
// with ENODEV, and it cannot be opened again.
#include <libevdev/libevdev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

struct FakeNode {
  int fd;
};

// The value the node file gives axis `code`; false when it gives none.
bool FileValue(int fd, unsigned code, int32_t* value) {
  static const char* const kNames[] = {"x", "y", "z", "rx", "ry", "rz"};
  char text[512];
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return false;
  text[n] = '\0';
  const char* name = kNames[code];
  const size_t length = std::strlen(name);
  for (const char* line = text; *line != '\0';) {
    if (std::strncmp(line, name, length) == 0 && line[length] == '=') {
      *value = static_cast<int32_t>(std::strtol(line + length + 1, nullptr, 10));
      return true;
    }
    const char* end = std::strchr(line, '\n');
    if (end == nullptr) break;
    line = end + 1;
  }
  return false;
}

int32_t AxisValue(const libevdev* dev, unsigned code) {
  int32_t from_file = 0;
  if (FileValue(reinterpret_cast<const FakeNode*>(dev)->fd, code, &from_file)) return from_file;
  switch (code) {
    case ABS_X: {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
      return static_cast<int32_t>(ms % 65536u);
    }
    case ABS_Y: return 0;
    case ABS_Z: return 65535;
    case ABS_RX: return 16384;
    case ABS_RY: return 40960;
    default: return 32768;
  }
}

bool IsFakeAxis(unsigned code) { return code <= ABS_RZ; }

}  // namespace

extern "C" {

int libevdev_new_from_fd(int fd, struct libevdev** dev) {
  *dev = reinterpret_cast<struct libevdev*>(new FakeNode{fd});
  return 0;
}

void libevdev_free(struct libevdev* dev) { delete reinterpret_cast<FakeNode*>(dev); }

int libevdev_has_event_code(const struct libevdev*, unsigned int type, unsigned int code) {
  return type == EV_ABS && IsFakeAxis(code) ? 1 : 0;
}

int libevdev_next_event(struct libevdev* dev, unsigned int, struct input_event*) {
  struct stat node;
  if (fstat(reinterpret_cast<FakeNode*>(dev)->fd, &node) == 0 && node.st_nlink == 0) return -ENODEV;
  return -EAGAIN;
}

const struct input_absinfo* libevdev_get_abs_info(const struct libevdev* dev, unsigned int code) {
  if (!IsFakeAxis(code)) return nullptr;
  // One per thread: a reader uses it before it asks again.
  static thread_local input_absinfo info;
  info = input_absinfo{};
  info.value = AxisValue(dev, code);
  info.minimum = 0;
  info.maximum = 65535;
  return &info;
}

int libevdev_get_event_value(const struct libevdev* dev, unsigned int type, unsigned int code) {
  return type == EV_ABS && IsFakeAxis(code) ? AxisValue(dev, code) : 0;
}

}  // extern "C"
