// A stand-in for the libevdev calls the program makes, loaded into the built
// program with LD_PRELOAD, so that black-box tests and benchmarks get a game
// controller without an input device. Every node opened through it is one
// pad with the six axes X, Y, Z, RX, RY and RZ, each in the range 0..65535:
// - X follows the monotonic clock: its value is the clock's milliseconds
//   modulo 65536, so a recorded sample tells when the program polled it;
// - Y is 0, Z 65535, RX 16384, RY 40960 and RZ 32768.
// No buttons, hats or force feedback; reading never has events waiting.
#include <libevdev/libevdev.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace {

struct FakeNode {
  int fd;
};

int32_t AxisValue(unsigned code) {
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

int libevdev_next_event(struct libevdev*, unsigned int, struct input_event*) { return -EAGAIN; }

const struct input_absinfo* libevdev_get_abs_info(const struct libevdev*, unsigned int code) {
  if (!IsFakeAxis(code)) return nullptr;
  // One per thread: a reader uses it before it asks again.
  static thread_local input_absinfo info;
  info = input_absinfo{};
  info.value = AxisValue(code);
  info.minimum = 0;
  info.maximum = 65535;
  return &info;
}

int libevdev_get_event_value(const struct libevdev*, unsigned int type, unsigned int code) {
  return type == EV_ABS && IsFakeAxis(code) ? AxisValue(code) : 0;
}

}  // extern "C"
