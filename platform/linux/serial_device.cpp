#include "platform/serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "platform/linux/device_folders.h"
#include "platform/linux/poll_wait.h"

namespace plat {

namespace {

// Longest port name looked up at all; real names are far shorter.
constexpr size_t kMaxNameLength = 31;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "COMn" (n from 1, at most four digits) stands for ttyS<n-1>, the kernel's
// name of the n-th built-in port; every other name stays as it is.
std::string KernelName(const char* name) {
  if (std::strncmp(name, "COM", 3) == 0) {
    const char* digits = name + 3;
    size_t len = std::strlen(digits);
    bool all_digits = len >= 1 && len <= 4;
    for (size_t i = 0; all_digits && i < len; i++) all_digits = IsDigit(digits[i]);
    if (all_digits) {
      int n = std::atoi(digits);
      if (n >= 1) return "ttyS" + std::to_string(n - 1);
    }
  }
  return name;
}

// tty<letters><digits> or rfcomm<digits>, and nothing else: no path
// separators, no "..", no bare virtual consoles (tty1), no disks.
bool MatchesRule(const std::string& name) {
  if (name.size() > kMaxNameLength) return false;
  size_t i;
  if (name.compare(0, 3, "tty") == 0) {
    i = 3;
    size_t letters = i;
    while (i < name.size() && IsLetter(name[i])) i++;
    if (i == letters) return false;
  } else if (name.compare(0, 6, "rfcomm") == 0) {
    i = 6;
  } else {
    return false;
  }
  size_t digits = i;
  while (i < name.size() && IsDigit(name[i])) i++;
  return i > digits && i == name.size();
}

std::string DevicePath(const std::string& kernel_name) { return DeviceFolder() + "/" + kernel_name; }

constexpr short kHangUpEvents = POLLHUP | POLLERR | POLLNVAL;

struct Rate {
  uint32_t baud;
  speed_t speed;
};

constexpr Rate kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// An open port. Readers of other threads wait on `watch`, an epoll set that
// holds the port, never on the port itself: a thread waiting in poll holds
// its own reference to what it polls, so a port it waited on directly would
// stay open (flock held, a reopen refused as busy) after its close until
// that wait ended. The epoll set holds no reference: closing the port ends
// it at once and takes it out of the set.
struct Port {
  int fd = -1;
  int watch = -1;
  int cancel = -1;  // an eventfd, readable once writes are cancelled

  ~Port() {
    for (int d : {fd, watch, cancel})
      if (d >= 0) close(d);
  }
};

Port* PortOf(intptr_t handle) { return handle == -1 ? nullptr : reinterpret_cast<Port*>(handle); }

int Fd(intptr_t handle) { return PortOf(handle)->fd; }

}  // namespace

bool IsSerialPortName(const char* name) {
  return name != nullptr && MatchesRule(KernelName(name));
}

std::string SerialDevicePath(const char* name) {
  return IsSerialPortName(name) ? DevicePath(KernelName(name)) : std::string();
}

SerialStatus CheckSerialPort(const char* name) {
  if (!IsSerialPortName(name)) return SerialStatus::kInvalidName;
  struct stat st;
  if (stat(DevicePath(KernelName(name)).c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? SerialStatus::kNotFound : SerialStatus::kFailed;
  }
  return S_ISCHR(st.st_mode) ? SerialStatus::kOk : SerialStatus::kNotTerminal;
}

SerialDevice::~SerialDevice() { Close(); }

SerialStatus SerialDevice::Open(const char* name) {
  if (IsOpen()) return SerialStatus::kFailed;
  SerialStatus checked = CheckSerialPort(name);
  if (checked != SerialStatus::kOk) return checked;

  // O_NONBLOCK: the open must not wait for a carrier, and every read and
  // write below waits by poll with its own deadline instead.
  int fd = open(DevicePath(KernelName(name)).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return SerialStatus::kNotFound;
    if (errno == EBUSY) return SerialStatus::kBusy;  // held under TIOCEXCL
    return SerialStatus::kFailed;
  }
  struct stat st;
  termios t;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || tcgetattr(fd, &t) != 0) {
    close(fd);
    return SerialStatus::kNotTerminal;
  }
  // flock keeps a second open out within this process too (and for root,
  // whom TIOCEXCL does not stop); TIOCEXCL keeps other programs of other
  // users out, as an exclusive open does elsewhere.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? SerialStatus::kBusy : SerialStatus::kFailed;
  }
  auto* port = new (std::nothrow) Port;
  if (port == nullptr) {
    close(fd);
    return SerialStatus::kFailed;
  }
  port->fd = fd;
  port->watch = epoll_create1(EPOLL_CLOEXEC);
  port->cancel = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event input{};
  input.events = EPOLLIN;
  input.data.fd = fd;
  if (port->watch < 0 || port->cancel < 0 || epoll_ctl(port->watch, EPOLL_CTL_ADD, fd, &input) != 0) {
    delete port;  // closes the port and releases its lock
    return SerialStatus::kFailed;
  }
  ioctl(fd, TIOCEXCL);
  handle_ = reinterpret_cast<intptr_t>(port);
  return SerialStatus::kOk;
}

// The epoll set becomes readable when the port is, also on a hang-up (epoll
// always reports those).
WaitHandle SerialDevice::ReadHandle() const {
  const Port* port = PortOf(handle_);
  return port != nullptr ? port->watch : kNoWaitHandle;
}

void SerialDevice::Close() {
  Port* port = PortOf(handle_);
  if (port == nullptr) return;
  ioctl(port->fd, TIOCNXCL);
  delete port;  // releases the flock; with HUPCL set this drops DTR
  handle_ = -1;
}

void SerialDevice::CancelWrites() {
  writes_cancelled_.store(true);
  if (Port* port = PortOf(handle_)) {
    const uint64_t one = 1;
    ssize_t r;
    do {
      r = write(port->cancel, &one, sizeof one);
    } while (r < 0 && errno == EINTR);
  }
}

SerialStatus SerialDevice::SetLine(uint32_t baud) {
  if (!IsOpen()) return SerialStatus::kFailed;
  const Rate* rate = nullptr;
  for (const Rate& r : kRates) {
    if (r.baud == baud) rate = &r;
  }
  // A rate the system has no setting for keeps the line's speed, but the line
  // is still made raw 8N1: a cooked line would echo and edit the board's data.
  int fd = Fd(handle_);
  termios t;
  if (tcgetattr(fd, &t) != 0) return SerialStatus::kFailed;
  cfmakeraw(&t);
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  // HUPCL stays on: closing the port drops DTR, which boards take as the end
  // of a 1200-baud touch.
  t.c_cflag |= CS8 | CLOCAL | CREAD | HUPCL;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (rate != nullptr) {
    cfsetispeed(&t, rate->speed);
    cfsetospeed(&t, rate->speed);
  }
  if (tcsetattr(fd, TCSANOW, &t) != 0) return SerialStatus::kFailed;
  return rate != nullptr ? SerialStatus::kOk : SerialStatus::kUnsupported;
}

SerialStatus SerialDevice::SetModemLines(bool dtr, bool rts) {
  if (!IsOpen()) return SerialStatus::kFailed;
  int fd = Fd(handle_);
  int dtr_bit = TIOCM_DTR;
  int rts_bit = TIOCM_RTS;
  bool ok = ioctl(fd, dtr ? TIOCMBIS : TIOCMBIC, &dtr_bit) == 0;
  ok = ioctl(fd, rts ? TIOCMBIS : TIOCMBIC, &rts_bit) == 0 && ok;
  return ok ? SerialStatus::kOk : SerialStatus::kUnsupported;
}

uint32_t SerialDevice::Read(uint8_t* buffer, uint32_t count) {
  if (!IsOpen() || count == 0) return 0;
  int fd = Fd(handle_);
  const int64_t start = NowNanos();
  const int64_t total_deadline = DeadlineAfterMillis(
      start, timeouts_.read_constant + static_cast<uint64_t>(timeouts_.read_multiplier) * count);
  int64_t last_byte = 0;
  uint32_t got = 0;
  bool hung_up = false;
  for (;;) {
    ssize_t n = read(fd, buffer + got, count - got);
    if (n > 0) {
      got += static_cast<uint32_t>(n);
      last_byte = NowNanos();
      if (got == count) return got;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EIO: the other side is gone. A raw port answers 0 or EAGAIN when
    // nothing waits.
    if (n < 0 && errno != EAGAIN) return got;
    if (hung_up) return got;  // what was left has been read
    int64_t deadline = total_deadline;
    if (got > 0 && timeouts_.read_interval > 0) {
      deadline = std::min(deadline, DeadlineAfterMillis(last_byte, timeouts_.read_interval));
    }
    int events = WaitUntil(fd, POLLIN, deadline);
    if (events <= 0) return got;
    // A hung-up port reports itself readable for ever; read once more, then stop.
    if (events & kHangUpEvents) hung_up = true;
  }
}

uint32_t SerialDevice::Write(const uint8_t* data, uint32_t count) {
  if (!IsOpen() || count == 0 || writes_cancelled_.load()) return 0;
  const Port* port = PortOf(handle_);
  const int64_t deadline = DeadlineAfterMillis(
      NowNanos(), timeouts_.write_constant + static_cast<uint64_t>(timeouts_.write_multiplier) * count);
  uint32_t sent = 0;
  for (;;) {
    ssize_t n = write(port->fd, data + sent, count - sent);
    if (n > 0) {
      sent += static_cast<uint32_t>(n);
      if (sent == count) return sent;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return sent;
    // Room on the line, or a cancel.
    for (;;) {
      const int64_t left = deadline - NowNanos();
      if (left <= 0) return sent;
      timespec ts{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
      pollfd waits[2] = {{port->fd, POLLOUT, 0}, {port->cancel, POLLIN, 0}};
      const int r = ppoll(waits, 2, &ts, nullptr);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0 || waits[1].revents != 0 || (waits[0].revents & kHangUpEvents)) return sent;
      break;
    }
  }
}

bool SerialDevice::BytesWaiting(uint32_t* count) {
  if (!IsOpen()) return false;
  int fd = Fd(handle_);
  // FIONREAD alone can miss a hang-up that leaves the queue readable.
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0 || (r > 0 && (p.revents & kHangUpEvents))) return false;
  int waiting = 0;
  if (ioctl(fd, FIONREAD, &waiting) != 0 || waiting < 0) return false;
  *count = static_cast<uint32_t>(waiting);
  return true;
}

void SerialDevice::Purge() {
  if (IsOpen()) tcflush(Fd(handle_), TCIOFLUSH);
}

}  // namespace plat
