// The byte-stream port interface: something that can be opened, closed,
// written, read and asked how many bytes wait. Serial ports and the UDP
// stream of the motion link implement it.
#pragma once

#include <cstdint>

class CStreamPort {
 public:
  // Destroying a port closes it (each implementation does so in its own
  // destructor).
  virtual ~CStreamPort() {}

  // Opens the port numbered `port` at `baud` bits per second; true when opened.
  virtual bool OpenCom(uint8_t port, uint32_t baud) = 0;
  virtual void Close() = 0;
  // Returns the number of bytes written.
  virtual uint32_t Write(const uint8_t* data, uint32_t count) = 0;
  // Returns the number of bytes read into `buffer`.
  virtual uint32_t Read(uint8_t* buffer, uint32_t count) = 0;
  // Writes the text without its terminating zero; returns the bytes written.
  virtual uint32_t WriteString(const char* text) = 0;
  // Bytes waiting to be read, or 0xFFFFFFFF when the port has failed.
  virtual uint32_t Available() = 0;
  // One byte read, 0 when none came.
  virtual uint8_t ReadByte() = 0;
  // Returns the number of bytes written (0 or 1).
  virtual uint32_t WriteByte(uint8_t byte) = 0;
  // Drops whatever waits in either direction.
  virtual void Purge() = 0;
};
