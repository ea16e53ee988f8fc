// A serial port as a byte-stream port: 8 data bits, no parity, one stop bit,
// DTR on, RTS off, with read and write time-outs short enough that no call
// keeps its caller for long. The port takes no lock of its own: its users
// serialise their calls, reads apart from writes (a console reads its port
// under the "Console" semaphore and writes it under its own write lock; a
// port on a handler's stack is used by that thread alone).
#pragma once

#include <cstdint>

#include "devices/stream_port.h"
#include "platform/serial_device.h"

class CSerialPort : public CStreamPort {
 public:
  CSerialPort() = default;
  ~CSerialPort() override;  // purges and closes an open port
  CSerialPort(const CSerialPort&) = delete;
  CSerialPort& operator=(const CSerialPort&) = delete;

  // Opens the port `name` ("ttyACM0", "COM3") at `baud`. A name of more than
  // 11 characters, one outside the serial-port name rule, or one that names
  // something other than a terminal is refused and the object stays as it
  // was. Otherwise an open port is closed first, also when the new one then
  // cannot be opened (no such port, busy); true when the new port opened
  // (its settings are applied as far as the port takes them).
  bool Open(const char* name, uint32_t baud);
  bool IsOpen() const { return device_.IsOpen(); }

  // Opens "COM<port>".
  bool OpenCom(uint8_t port, uint32_t baud) override;
  void Close() override;
  uint32_t Write(const uint8_t* data, uint32_t count) override;
  // Up to five reads while short of `count`, each under the read time-outs.
  uint32_t Read(uint8_t* buffer, uint32_t count) override;
  uint32_t WriteString(const char* text) override;
  uint32_t Available() override;
  uint8_t ReadByte() override;
  uint32_t WriteByte(uint8_t byte) override;
  void Purge() override;
  // Any thread, while the port is open: a write waiting on the port gives up
  // at once, and later ones write nothing (see plat::SerialDevice).
  void CancelWrites() { device_.CancelWrites(); }
  // What to wait on for input; it is also ready once the port has failed.
  plat::WaitHandle ReadWaitHandle() const { return device_.ReadHandle(); }
  // Changes the open port's speed (the line stays 8N1); false when the port
  // is closed or does not take that rate.
  bool SetBaudRate(uint32_t baud);

 private:
  plat::SerialDevice device_;
};
