/*
 * Implements the libevdev calls over devices scripted in a process-wide registry keyed by node
 * name. Test-side functions change a device's kernel state and queue events on it. Each handle
 * copies the kernel state when opened and updates its own copy as it reads, so state lost through
 * SendLost only reaches a handle through a resync after Drop. One mutex guards the registry, every
 * device and every handle. A device must be added before a descriptor on its node is opened, and
 * the test functions abort on a node that was never added.
 */
#include "tests/fakes/libevdev/libevdev_standin.h"

#include <libevdev/libevdev.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace {

// Holds the kernel's view: only the codes the device declares, plus the events not yet read.
struct KernelDevice {
  std::map<unsigned, input_absinfo> abs;
  std::map<unsigned, int> keys;
  std::deque<input_event> waiting;
  bool removed = false;
};

std::mutex g_lock;
std::map<std::string, std::shared_ptr<KernelDevice>> g_devices;
int g_live = 0;

using fakes::evdev::Event;

// An event's effect on a state.
void Apply(std::map<unsigned, input_absinfo>& abs, std::map<unsigned, int>& keys, const input_event& ev) {
  // The count checks keep undeclared codes out of the maps; operator[] would otherwise add them,
  // and libevdev_has_event_code would then report them.
  if (ev.type == EV_ABS && abs.count(ev.code) != 0) abs[ev.code].value = ev.value;
  if (ev.type == EV_KEY && keys.count(ev.code) != 0) keys[ev.code] = ev.value;
}

KernelDevice& Device(const std::string& node) {
  auto found = g_devices.find(node);
  // Callers hold g_lock.
  if (found == g_devices.end()) std::abort();
  return *found->second;
}

// The node a descriptor was opened on.
std::string NodeOf(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[PATH_MAX];
  // readlink does not null-terminate, so n is used as the length. The name is the last path
  // component only, so "event5" under any folder matches. A failed lookup gives an empty name.
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return "";
  std::string text(path, static_cast<size_t>(n));
  size_t slash = text.find_last_of('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

}  // namespace

// The reader's side: what it has seen, and the events of a resync.
struct libevdev {
  // Shared ownership keeps the device alive if AddDevice later replaces its entry, and the handle
  // goes on reading the old device.
  std::shared_ptr<KernelDevice> kernel;
  std::map<unsigned, input_absinfo> abs;
  std::map<unsigned, int> keys;
  std::deque<input_event> sync;
  bool syncing = false;
};

namespace fakes::evdev {

input_event Event(unsigned type, unsigned code, int value) {
  input_event ev{};
  ev.type = static_cast<uint16_t>(type);
  ev.code = static_cast<uint16_t>(code);
  ev.value = value;
  return ev;
}

void AddDevice(const std::string& node, const DeviceSpec& spec) {
  auto device = std::make_shared<KernelDevice>();
  for (const AbsAxis& a : spec.axes) {
    input_absinfo info{};
    info.minimum = a.minimum;
    info.maximum = a.maximum;
    info.value = a.value;
    device->abs[a.code] = info;
  }
  // Keys start released.
  for (unsigned key : spec.keys) device->keys[key] = 0;
  std::lock_guard<std::mutex> hold(g_lock);
  // Handles opened earlier keep the replaced device.
  g_devices[node] = device;
}

void Send(const std::string& node, unsigned type, unsigned code, int value) {
  std::lock_guard<std::mutex> hold(g_lock);
  KernelDevice& d = Device(node);
  input_event ev = Event(type, code, value);
  // The kernel state changes at send time. A handle's state changes only when the event is read.
  Apply(d.abs, d.keys, ev);
  d.waiting.push_back(ev);
}

void SendFrame(const std::string& node, const std::vector<input_event>& events) {
  for (const input_event& ev : events) Send(node, ev.type, ev.code, ev.value);
  Send(node, EV_SYN, SYN_REPORT, 0);
}

void SendLost(const std::string& node, unsigned type, unsigned code, int value) {
  std::lock_guard<std::mutex> hold(g_lock);
  KernelDevice& d = Device(node);
  // Nothing is queued, so a handle's state lags behind until a Drop forces a resync.
  Apply(d.abs, d.keys, Event(type, code, value));
}

void Drop(const std::string& node) {
  std::lock_guard<std::mutex> hold(g_lock);
  // The drop marker queues after the events already waiting, so those are read first.
  Device(node).waiting.push_back(Event(EV_SYN, SYN_DROPPED, 0));
}

void Remove(const std::string& node) {
  std::lock_guard<std::mutex> hold(g_lock);
  Device(node).removed = true;
}

int LiveHandles() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_live;
}

}  // namespace fakes::evdev

extern "C" {

int libevdev_new_from_fd(int fd, struct libevdev** dev) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto found = g_devices.find(NodeOf(fd));
  // Unknown or removed nodes fail the way a non-evdev descriptor does.
  if (found == g_devices.end() || found->second->removed) return -ENOTTY;  // not an evdev node
  auto* handle = new libevdev;
  handle->kernel = found->second;
  // The library reads the device's whole state when it starts.
  handle->abs = handle->kernel->abs;
  handle->keys = handle->kernel->keys;
  g_live++;
  *dev = handle;
  return 0;
}

void libevdev_free(struct libevdev* dev) {
  if (dev == nullptr) return;
  std::lock_guard<std::mutex> hold(g_lock);
  g_live--;
  delete dev;
}

int libevdev_has_event_code(const struct libevdev* dev, unsigned int type, unsigned int code) {
  std::lock_guard<std::mutex> hold(g_lock);
  switch (type) {
    // Both SYN codes are reported for every device.
    case EV_SYN: return code == SYN_REPORT || code == SYN_DROPPED;
    case EV_ABS: return dev->abs.count(code) != 0;
    case EV_KEY: return dev->keys.count(code) != 0;
    default: return 0;
  }
}

int libevdev_next_event(struct libevdev* dev, unsigned int flags, struct input_event* ev) {
  std::lock_guard<std::mutex> hold(g_lock);
  if ((flags & LIBEVDEV_READ_FLAG_SYNC) != 0) {
    // A sync read with nothing pending ends the resync and gives -EAGAIN.
    if (!dev->syncing || dev->sync.empty()) {
      dev->syncing = false;
      return -EAGAIN;
    }
    *ev = dev->sync.front();
    dev->sync.pop_front();
    Apply(dev->abs, dev->keys, *ev);
    return LIBEVDEV_READ_STATUS_SYNC;
  }
  // A resync the reader did not read: the library brings its state up to
  // date all the same.
  for (; dev->syncing && !dev->sync.empty(); dev->sync.pop_front()) Apply(dev->abs, dev->keys, dev->sync.front());
  dev->syncing = false;

  KernelDevice& kernel = *dev->kernel;
  // A removed device reports -ENODEV only once its queue is drained.
  if (kernel.waiting.empty()) return kernel.removed ? -ENODEV : -EAGAIN;
  *ev = kernel.waiting.front();
  kernel.waiting.pop_front();
  // The drop marker itself is handed out with SYNC status and the handle's state is left
  // unchanged. Example: after SendLost sets ABS_X to 200 while the handle holds 100, the sync
  // queue is ABS_X 200 followed by SYN_REPORT. Keys come before axes, each in ascending code
  // order.
  if (ev->type == EV_SYN && ev->code == SYN_DROPPED) {
    // What tells the reader's state from the kernel's, ended by a report.
    for (const auto& [code, key] : kernel.keys) {
      if (dev->keys[code] != key) dev->sync.push_back(Event(EV_KEY, code, key));
    }
    for (const auto& [code, info] : kernel.abs) {
      if (dev->abs[code].value != info.value) dev->sync.push_back(Event(EV_ABS, code, info.value));
    }
    dev->sync.push_back(Event(EV_SYN, SYN_REPORT, 0));
    dev->syncing = true;
    return LIBEVDEV_READ_STATUS_SYNC;
  }
  Apply(dev->abs, dev->keys, *ev);
  return LIBEVDEV_READ_STATUS_SUCCESS;
}

const struct input_absinfo* libevdev_get_abs_info(const struct libevdev* dev, unsigned int code) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto found = dev->abs.find(code);
  // The pointer is into the handle's own map, so its value follows the events that handle has
  // read.
  return found != dev->abs.end() ? &found->second : nullptr;
}

int libevdev_get_event_value(const struct libevdev* dev, unsigned int type, unsigned int code) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (type == EV_ABS) {
    auto found = dev->abs.find(code);
    // An undeclared code or another event type reads 0.
    return found != dev->abs.end() ? found->second.value : 0;
  }
  if (type == EV_KEY) {
    auto found = dev->keys.find(code);
    return found != dev->keys.end() ? found->second : 0;
  }
  return 0;
}

}  // extern "C"
