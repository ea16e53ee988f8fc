// One UDP endpoint of the message protocol, and a byte-stream port whose
// writes travel over a link's socket.
#pragma once

#include <atomic>
#include <cstdint>

#include "Exec/lists.h"
#include "devices/stream_port.h"
#include "motion/message_buffer.h"
#include "platform/udp_socket.h"

class CUdpLink;

// Called for every received message that the link does not answer itself:
// (link, sender address, sender port, received bytes, byte count); the result
// is ignored. Addresses and ports are in host order.
using UdpHandlerFunction = int32_t (*)(CUdpLink* link, uint32_t address, uint16_t port, const uint8_t* bytes,
                                       int32_t count);

// A handler record begins with its function; the rest belongs to whoever
// registers it (a node of CUdpLink::m_handlers points at it).
struct UdpHandler {
  UdpHandlerFunction function;
};

// The version carried by the "a_mb_alive(hostname,latest_version)" answer.
extern uint32_t g_latest_version;

// Receive states.
constexpr uint32_t kLinkIdle = 0;
constexpr uint32_t kLinkRunning = 1;
constexpr uint32_t kLinkEnded = 2;

class CUdpLink {
 public:
  CUdpLink() = default;
  // Clears the handler list (freeing the records its nodes own).
  ~CUdpLink();
  CUdpLink(const CUdpLink&) = delete;
  CUdpLink& operator=(const CUdpLink&) = delete;

  // Waits for datagrams on the link's socket and dispatches each, for as long
  // as m_state is 1; then sets it to 2 and returns 0. A stop (any other
  // state) is seen within one wait of kReceiveWaitMs.
  static uint32_t ReceiveLoop(CUdpLink* link);
  // Handles one datagram held in the payload of m_receive_buffer: answers the
  // alive and MAC requests to the sender (returning what the send reports:
  // the byte count, or -1), passes anything else to every handler in list
  // order (returning 0). A datagram shorter than an identifier or longer than
  // the payload is dropped (-1).
  int32_t Dispatch(uint32_t address, uint16_t port, const uint8_t* bytes, int32_t count);

  // The wait of the receive loop between two looks at m_state.
  static constexpr int kReceiveWaitMs = 10;

  plat::UdpSocket m_socket;  // closed until its owner opens it
  std::atomic<uint32_t> m_state{kLinkIdle};
  CMessageBuffer m_receive_buffer;
  CMessageBuffer m_reply_buffer;
  CMessageBuffer m_spare_buffer;
  uint8_t m_id[6] = {};  // sent by the "a_mb_mac_addr" answer
  DataList m_handlers;   // nodes whose data is a UdpHandler record

 private:
  int32_t SendReply(uint32_t address, uint16_t port);
};

// A stream port over a link's socket: every write is one "r_s_string"
// datagram to the destination; reads come from an input ring that Receive
// fills.
class CUdpStream : public CStreamPort {
 public:
  // `ring_size` bytes of input ring (0: none); the socket belongs to a link
  // and may be null.
  CUdpStream(plat::UdpSocket* socket_ref, uint32_t address, uint16_t port, uint32_t ring_size);
  ~CUdpStream() override;
  CUdpStream(const CUdpStream&) = delete;
  CUdpStream& operator=(const CUdpStream&) = delete;

  // Ignores both arguments: empties the ring; true when there is a socket.
  bool OpenCom(uint8_t port, uint32_t baud) override;
  void Close() override;
  // The datagram's length (9 + count) when it went out, else 0.
  uint32_t Write(const uint8_t* data, uint32_t count) override;
  uint32_t Read(uint8_t* buffer, uint32_t count) override;
  uint32_t WriteString(const char* text) override;
  uint32_t Available() override;
  uint8_t ReadByte() override;
  uint32_t WriteByte(uint8_t byte) override;
  void Purge() override;

  // Stores received bytes in the input ring, as many as fit (one byte of the
  // ring always stays free); returns the count stored. The ring has no lock: a
  // caller that fills it on the link's receive thread while another thread
  // reads serialises the two itself.
  uint32_t Receive(const uint8_t* data, uint32_t count);

  uint8_t* m_ring = nullptr;
  uint32_t m_ring_size = 0;
  uint32_t m_write_index = 0;
  uint32_t m_read_index = 0;
  plat::UdpSocket* m_socket_ref = nullptr;
  uint32_t m_address = 0;
  uint16_t m_port = 0;
};
