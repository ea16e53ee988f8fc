#include "devices/serial_port.h"

#include <cstdio>
#include <cstring>

namespace {

// The device path "\\.\" plus the name must fit a 16-byte buffer.
constexpr size_t kMaxPortName = 11;

constexpr uint32_t kReadCalls = 5;

constexpr plat::SerialTimeouts kTimeouts = {
    .read_interval = 20,
    .read_multiplier = 1,
    .read_constant = 2,
    .write_multiplier = 1,
    .write_constant = 5,
};

}  // namespace

CSerialPort::~CSerialPort() { Close(); }

bool CSerialPort::Open(const char* name, uint32_t baud) {
  if (name == nullptr || std::strlen(name) > kMaxPortName) return false;
  // A name outside the rule, or one that names something other than a
  // terminal, is refused and leaves an open port as it is. Any other failure
  // (no such port, port busy) comes after the open port has been closed.
  plat::SerialStatus checked = plat::CheckSerialPort(name);
  if (checked == plat::SerialStatus::kInvalidName || checked == plat::SerialStatus::kNotTerminal) {
    return false;
  }
  Close();
  if (device_.Open(name) != plat::SerialStatus::kOk) return false;
  // The port counts as open whatever the settings below make of it: a
  // pseudo-terminal, for one, has no modem lines.
  device_.SetLine(baud);
  device_.SetModemLines(/*dtr=*/true, /*rts=*/false);
  device_.SetTimeouts(kTimeouts);
  return true;
}

bool CSerialPort::OpenCom(uint8_t port, uint32_t baud) {
  char name[16];
  std::snprintf(name, sizeof name, "COM%d", port);
  return Open(name, baud);
}

void CSerialPort::Close() {
  Purge();
  device_.Close();
}

uint32_t CSerialPort::Write(const uint8_t* data, uint32_t count) {
  return device_.Write(data, count);
}

uint32_t CSerialPort::Read(uint8_t* buffer, uint32_t count) {
  if (!device_.IsOpen() || count == 0) return 0;
  uint32_t total = 0;
  for (uint32_t call = 0; call < kReadCalls && total < count; call++) {
    total += device_.Read(buffer + total, count - total);
  }
  return total;
}

uint32_t CSerialPort::WriteString(const char* text) {
  return Write(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(std::strlen(text)));
}

uint32_t CSerialPort::Available() {
  uint32_t waiting = 0;
  return device_.BytesWaiting(&waiting) ? waiting : 0xFFFFFFFFu;
}

uint8_t CSerialPort::ReadByte() {
  uint8_t byte = 0;
  Read(&byte, 1);
  return byte;
}

uint32_t CSerialPort::WriteByte(uint8_t byte) { return Write(&byte, 1); }

void CSerialPort::Purge() { device_.Purge(); }

bool CSerialPort::SetBaudRate(uint32_t baud) {
  return device_.IsOpen() && device_.SetLine(baud) == plat::SerialStatus::kOk;
}
