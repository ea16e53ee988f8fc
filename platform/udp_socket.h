// IPv4 datagram sockets. Addresses and ports are in host order throughout.
//
// A socket is opened non-blocking with broadcast allowed; one thread may
// receive while others send. Every failure comes back as -1 (or false), never
// as an error code that could be mistaken for a byte count.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace plat {

// Starts the process's socket layer; true when sockets can be used. Nothing
// needs starting on Linux.
bool StartSocketLayer();

class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Opens a new IPv4 datagram socket (non-blocking, SO_BROADCAST on, closed
  // on exec). An open socket is closed first. False on failure.
  bool Open();
  // Binds to a local address and port (port 0: any free port).
  bool Bind(uint32_t address, uint16_t port);
  bool IsOpen() const { return m_handle != -1; }
  void Close();
  // The bound local port, 0 when unknown.
  uint16_t LocalPort() const;

  // Waits at most `timeout` for a datagram: 1 readable, 0 not within the
  // time-out, -1 failure (closed socket included).
  int WaitReadable(std::chrono::milliseconds timeout) const;
  // Takes one datagram into `buffer` without waiting. Returns its full length,
  // which is above `length` when the datagram did not fit (only `length`
  // bytes were stored); -1 when none is waiting or on failure. Stores the
  // sender's address and port when the pointers are not null.
  int32_t ReceiveFrom(uint32_t* address, uint16_t* port, void* buffer, int32_t length) const;
  // Sends one datagram; the byte count sent, or -1.
  int32_t SendTo(uint32_t address, uint16_t port, const void* bytes, int32_t length) const;

 private:
  // The system's socket, opaque here; -1 while closed.
  intptr_t m_handle = -1;
};

// The local host name into `buffer`, always terminated; false (and "") when
// it cannot be had.
bool GetHostName(char* buffer, size_t size);

// A dotted IPv4 address or a host name (first IPv4 address) into `address`;
// false when it does not resolve.
bool ResolveIPv4(const char* text, uint32_t* address);

}  // namespace plat
