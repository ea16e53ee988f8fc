#include "platform/serial_device.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/win32/text.h"

namespace plat {

namespace {

// The time-outs as the port takes them. A read total of 0 returns what is
// there at once; a write total of 0 has no limit on this system, and the
// write is then cut short by hand.
COMMTIMEOUTS ToSystem(const SerialTimeouts& t) {
  COMMTIMEOUTS c{};
  if (t.read_constant == 0 && t.read_multiplier == 0) {
    c.ReadIntervalTimeout = MAXDWORD;
  } else {
    c.ReadIntervalTimeout = t.read_interval;
    c.ReadTotalTimeoutMultiplier = t.read_multiplier;
    c.ReadTotalTimeoutConstant = t.read_constant;
  }
  c.WriteTotalTimeoutMultiplier = t.write_multiplier;
  c.WriteTotalTimeoutConstant = t.write_constant;
  return c;
}

bool SameTimeouts(const SerialTimeouts& a, const SerialTimeouts& b) {
  return a.read_interval == b.read_interval && a.read_multiplier == b.read_multiplier &&
         a.read_constant == b.read_constant && a.write_multiplier == b.write_multiplier &&
         a.write_constant == b.write_constant;
}

// The time-outs of the watch for input below: a read of one byte that ends
// when a byte comes, at once when one waits, and otherwise only after 49 days.
constexpr COMMTIMEOUTS kWatchTimeouts = {MAXDWORD, MAXDWORD, MAXDWORD - 1, 0, 0};

// An open port: the file, opened for overlapped I/O so that a read, a write
// and the watch for input can be under way at once, each with its own event.
// The watch is a pending read of one byte, whose event is what the port's
// readers wait on: it ends when input comes (or the port fails), and the byte
// it took is handed out first by the next read. The reading calls stop the
// watch, do their work and start it again. (The system's own wait for comm
// events would serve on Windows, but Wine ends it at once on a
// pseudo-terminal, where these ports are tested.)
struct Port {
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE input_event = nullptr;  // the read handle: manual reset
  OVERLAPPED watch{};
  bool watching = false;
  uint8_t carried = 0;        // the byte the watch took ...
  bool has_carried = false;   // ... while it waits to be read
  bool failed = false;        // the watch failed: the port is gone
  HANDLE read_event = nullptr;
  HANDLE write_event = nullptr;
  HANDLE cancel_event = nullptr;  // set for good once writes are cancelled
  // Whether the reads' own time-outs, `applied`, are the port's now (the
  // watch sets its own).
  SerialTimeouts applied{};
  bool read_timeouts_set = false;
  bool dtr = true;
  bool rts = false;

  ~Port() {
    StopWatch();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    for (HANDLE e : {input_event, read_event, write_event, cancel_event})
      if (e != nullptr) CloseHandle(e);
  }

  // Ends the watch and keeps the byte it took, if any.
  void StopWatch() {
    if (!watching) return;
    CancelIoEx(file, &watch);
    DWORD got = 0;
    if (GetOverlappedResult(file, &watch, &got, TRUE)) {
      has_carried = got == 1;
    } else if (GetLastError() != ERROR_OPERATION_ABORTED) {
      failed = true;
    }
    watching = false;
  }

  // Starts the watch again; with a byte taken already, or a failed port,
  // the event just stays set.
  void StartWatch() {
    if (watching) return;
    if (has_carried || failed) {
      SetEvent(input_event);
      return;
    }
    ResetEvent(input_event);
    COMMTIMEOUTS timeouts = kWatchTimeouts;
    read_timeouts_set = false;
    watch = OVERLAPPED{};
    watch.hEvent = input_event;
    if (!SetCommTimeouts(file, &timeouts) ||
        (!ReadFile(file, &carried, 1, nullptr, &watch) && GetLastError() != ERROR_IO_PENDING)) {
      failed = true;
      SetEvent(input_event);
      return;
    }
    watching = true;
    // Input that waits already ends the watch, but perhaps a moment later
    // (Wine carries it out on a thread of its own): the port is ready now.
    DWORD errors = 0;
    COMSTAT status{};
    if (ClearCommError(file, &errors, &status) && status.cbInQue > 0) SetEvent(input_event);
  }

  bool ApplyReadTimeouts(const SerialTimeouts& wanted) {
    if (read_timeouts_set && SameTimeouts(applied, wanted)) return true;
    COMMTIMEOUTS system = ToSystem(wanted);
    if (!SetCommTimeouts(file, &system)) return false;
    applied = wanted;
    read_timeouts_set = true;
    return true;
  }
};

Port* PortOf(intptr_t handle) { return handle == -1 ? nullptr : reinterpret_cast<Port*>(handle); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

DWORD TotalMillis(uint32_t constant, uint32_t multiplier, uint32_t count) {
  const uint64_t total = constant + static_cast<uint64_t>(multiplier) * count;
  return total >= MAXDWORD ? MAXDWORD - 1 : static_cast<DWORD>(total);
}

// One overlapped transfer, waited for at most `limit_ms`, or until `cancel`
// (when given) is set, and cancelled after it: the bytes it moved.
uint32_t Transfer(HANDLE file, HANDLE event, bool write, uint8_t* bytes, uint32_t count, DWORD limit_ms,
                  HANDLE cancel = nullptr) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  ResetEvent(event);
  const BOOL started = write ? WriteFile(file, bytes, count, nullptr, &overlapped)
                             : ReadFile(file, bytes, count, nullptr, &overlapped);
  if (!started && GetLastError() != ERROR_IO_PENDING) return 0;
  const HANDLE waits[2] = {event, cancel};
  if (WaitForMultipleObjects(cancel != nullptr ? 2 : 1, waits, FALSE, limit_ms) != WAIT_OBJECT_0) {
    CancelIoEx(file, &overlapped);
  }
  DWORD moved = 0;
  if (!GetOverlappedResult(file, &overlapped, &moved, TRUE) && GetLastError() != ERROR_OPERATION_ABORTED) return 0;
  return moved;
}

// Reads under the port's own time-outs get this much longer before they are
// cut short by hand, should the driver not keep them.
constexpr DWORD kDriverSlackMs = 1000;

}  // namespace

// "COM1" to "COM256", the system's own names of its ports.
bool IsSerialPortName(const char* name) {
  if (name == nullptr || std::strncmp(name, "COM", 3) != 0) return false;
  const char* digits = name + 3;
  if (*digits < '1' || *digits > '9' || std::strlen(digits) > 3) return false;
  for (const char* c = digits; *c != '\0'; ++c) {
    if (!IsDigit(*c)) return false;
  }
  return std::atoi(digits) <= 256;
}

std::string SerialDevicePath(const char* name) {
  return IsSerialPortName(name) ? std::string("\\\\.\\") + name : std::string();
}

// A port exists when the system defines a device of that name; nothing is
// opened.
SerialStatus CheckSerialPort(const char* name) {
  if (!IsSerialPortName(name)) return SerialStatus::kInvalidName;
  wchar_t target[1024];
  if (QueryDosDeviceW(Widen(name).c_str(), target, 1024) != 0) return SerialStatus::kOk;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? SerialStatus::kNotFound
                                                                          : SerialStatus::kFailed;
}

SerialDevice::~SerialDevice() { Close(); }

SerialStatus SerialDevice::Open(const char* name) {
  if (IsOpen()) return SerialStatus::kFailed;
  const SerialStatus checked = CheckSerialPort(name);
  if (checked != SerialStatus::kOk) return checked;
  auto* port = new Port;
  // No sharing: a port is one program's at a time (another open is refused
  // with access denied).
  port->file = CreateFileW(Widen(SerialDevicePath(name)).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (port->file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    delete port;
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return SerialStatus::kNotFound;
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) return SerialStatus::kBusy;
    return SerialStatus::kFailed;
  }
  DCB line{};
  line.DCBlength = sizeof line;
  if (GetFileType(port->file) != FILE_TYPE_CHAR || !GetCommState(port->file, &line)) {
    delete port;
    return SerialStatus::kNotTerminal;
  }
  port->dtr = line.fDtrControl != DTR_CONTROL_DISABLE;
  port->rts = line.fRtsControl != RTS_CONTROL_DISABLE;
  port->input_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  port->read_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  port->write_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  port->cancel_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (port->input_event == nullptr || port->read_event == nullptr || port->write_event == nullptr ||
      port->cancel_event == nullptr) {
    delete port;
    return SerialStatus::kFailed;
  }
  port->StartWatch();
  handle_ = reinterpret_cast<intptr_t>(port);
  return SerialStatus::kOk;
}

WaitHandle SerialDevice::ReadHandle() const {
  const Port* port = PortOf(handle_);
  return port != nullptr ? reinterpret_cast<WaitHandle>(port->input_event) : kNoWaitHandle;
}

// Closing the port drops DTR, as boards that take a 1200-baud touch expect.
void SerialDevice::Close() {
  delete PortOf(handle_);
  handle_ = -1;
}

SerialStatus SerialDevice::SetLine(uint32_t baud) {
  Port* port = PortOf(handle_);
  if (port == nullptr) return SerialStatus::kFailed;
  DCB line{};
  line.DCBlength = sizeof line;
  if (!GetCommState(port->file, &line)) return SerialStatus::kFailed;
  // Raw 8N1 without flow control, errors never halting the transfer; the
  // modem lines stay as they were set.
  line.fBinary = TRUE;
  line.fParity = FALSE;
  line.ByteSize = 8;
  line.Parity = NOPARITY;
  line.StopBits = ONESTOPBIT;
  line.fOutxCtsFlow = FALSE;
  line.fOutxDsrFlow = FALSE;
  line.fDsrSensitivity = FALSE;
  line.fOutX = FALSE;
  line.fInX = FALSE;
  line.fErrorChar = FALSE;
  line.fNull = FALSE;
  line.fAbortOnError = FALSE;
  line.fTXContinueOnXoff = TRUE;
  line.fDtrControl = port->dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  line.fRtsControl = port->rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
  const DWORD old_rate = line.BaudRate;
  line.BaudRate = baud;
  if (SetCommState(port->file, &line)) return SerialStatus::kOk;
  // A rate the port has no setting for keeps the line's speed; the rest is
  // set all the same.
  line.BaudRate = old_rate;
  return SetCommState(port->file, &line) ? SerialStatus::kUnsupported : SerialStatus::kFailed;
}

SerialStatus SerialDevice::SetModemLines(bool dtr, bool rts) {
  Port* port = PortOf(handle_);
  if (port == nullptr) return SerialStatus::kFailed;
  bool ok = EscapeCommFunction(port->file, dtr ? SETDTR : CLRDTR) != FALSE;
  ok = EscapeCommFunction(port->file, rts ? SETRTS : CLRRTS) != FALSE && ok;
  if (!ok) return SerialStatus::kUnsupported;
  port->dtr = dtr;
  port->rts = rts;
  return SerialStatus::kOk;
}

uint32_t SerialDevice::Read(uint8_t* buffer, uint32_t count) {
  Port* port = PortOf(handle_);
  if (port == nullptr || count == 0) return 0;
  port->StopWatch();
  uint32_t got = 0;
  if (port->has_carried) {
    buffer[got++] = port->carried;
    port->has_carried = false;
  }
  if (got < count && port->ApplyReadTimeouts(timeouts_)) {
    const bool waits = timeouts_.read_constant != 0 || timeouts_.read_multiplier != 0;
    const DWORD limit =
        waits ? TotalMillis(timeouts_.read_constant + kDriverSlackMs, timeouts_.read_multiplier, count - got) : 0;
    got += Transfer(port->file, port->read_event, false, buffer + got, count - got, limit);
  }
  port->StartWatch();
  return got;
}

uint32_t SerialDevice::Write(const uint8_t* data, uint32_t count) {
  Port* port = PortOf(handle_);
  if (port == nullptr || count == 0 || writes_cancelled_.load()) return 0;
  // The port's own write time-out and the same limit by hand: a total of 0
  // means "not waiting", which the port does not know.
  const DWORD limit = TotalMillis(timeouts_.write_constant, timeouts_.write_multiplier, count);
  return Transfer(port->file, port->write_event, true, const_cast<uint8_t*>(data), count, limit,
                  port->cancel_event);
}

void SerialDevice::CancelWrites() {
  writes_cancelled_.store(true);
  if (Port* port = PortOf(handle_)) SetEvent(port->cancel_event);
}

bool SerialDevice::BytesWaiting(uint32_t* count) {
  Port* port = PortOf(handle_);
  if (port == nullptr) return false;
  port->StopWatch();
  DWORD errors = 0;
  COMSTAT status{};
  const bool known = !port->failed && ClearCommError(port->file, &errors, &status);
  if (known) *count = status.cbInQue + (port->has_carried ? 1 : 0);
  port->StartWatch();
  return known;
}

void SerialDevice::Purge() {
  Port* port = PortOf(handle_);
  if (port == nullptr) return;
  port->StopWatch();
  port->has_carried = false;
  PurgeComm(port->file, PURGE_RXCLEAR | PURGE_TXCLEAR);
  port->StartWatch();
}

}  // namespace plat
