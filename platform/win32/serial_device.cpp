#include "platform/serial_device.h"

#include <cstdlib>
#include <cstring>

namespace plat {

// Ports are named "COM1" to "COM256", as the system names them. Opening
// them is not available in this build: a port of the rule answers
// kUnsupported.
bool IsSerialPortName(const char* name) {
  if (name == nullptr || std::strncmp(name, "COM", 3) != 0) return false;
  const char* digits = name + 3;
  if (*digits < '1' || *digits > '9' || std::strlen(digits) > 3) return false;
  for (const char* c = digits; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return std::atoi(digits) <= 256;
}

std::string SerialDevicePath(const char* name) {
  return IsSerialPortName(name) ? std::string("\\\\.\\") + name : std::string();
}

SerialStatus CheckSerialPort(const char* name) {
  return IsSerialPortName(name) ? SerialStatus::kUnsupported : SerialStatus::kInvalidName;
}

SerialDevice::~SerialDevice() { Close(); }

SerialStatus SerialDevice::Open(const char* name) { return CheckSerialPort(name); }

void SerialDevice::Close() { handle_ = -1; }

SerialStatus SerialDevice::SetLine(uint32_t) { return SerialStatus::kFailed; }

SerialStatus SerialDevice::SetModemLines(bool, bool) { return SerialStatus::kFailed; }

uint32_t SerialDevice::Read(uint8_t*, uint32_t) { return 0; }

uint32_t SerialDevice::Write(const uint8_t*, uint32_t) { return 0; }

bool SerialDevice::BytesWaiting(uint32_t*) { return false; }

void SerialDevice::Purge() {}

WaitHandle SerialDevice::ReadHandle() const { return kNoWaitHandle; }

}  // namespace plat
