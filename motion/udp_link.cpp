/*
 * Runs a UDP link's receive loop, which waits on the socket in short slices and hands each
 * datagram to Dispatch. Dispatch answers alive and MAC requests itself and passes every other
 * message to the registered handlers. Datagrams are received straight into m_receive_buffer's
 * storage, and Dispatch narrows that buffer's size to the message and restores it afterwards.
 * CUdpStream pairs a link's socket for outgoing datagrams with an input ring that Receive fills
 * and Read and ReadByte drain.
 */
#include "motion/udp_link.h"

#include <chrono>
#include <cstring>

#include "Exec/memory.h"
#include "Exec/task.h"

uint32_t g_latest_version = 0;

CUdpLink::~CUdpLink() { m_handlers.Clear(); }

uint32_t CUdpLink::ReceiveLoop(CUdpLink* link) {
  // The datagram lands in the receive buffer's own storage, so Dispatch parses the very bytes it
  // also passes to the handlers.
  uint8_t* payload = link->m_receive_buffer.m_data;
  const int32_t capacity = static_cast<int32_t>(link->m_receive_buffer.m_capacity);
  while (link->m_state.load() == kLinkRunning) {
    const int ready = link->m_socket.WaitReadable(std::chrono::milliseconds(kReceiveWaitMs));
    if (ready < 0) Delay(kReceiveWaitMs);  // no socket: wait as a time-out would, not spin
    if (ready != 1) continue;
    uint32_t address = 0;
    uint16_t port = 0;
    int32_t count = link->m_socket.ReceiveFrom(&address, &port, payload, capacity);
    // Errors, empty datagrams and datagrams longer than the payload (their
    // full length is reported) are dropped; Dispatch drops the too short.
    if (count >= 1 && count <= capacity) link->Dispatch(address, port, payload, count);
  }
  // Marks the loop as finished, so an owner that changed the state can tell the thread has left
  // the loop.
  link->m_state.store(kLinkEnded);
  return 0;
}

int32_t CUdpLink::Dispatch(uint32_t address, uint16_t port, const uint8_t* bytes, int32_t count) {
  CMessageBuffer& in = m_receive_buffer;
  if (count < 4 || static_cast<uint32_t>(count) > in.m_capacity) return -1;
  // Reads of this message end where the datagram ended, not at stale bytes of
  // an earlier, longer one.
  in.m_size = static_cast<uint32_t>(count);
  in.Rewind();

  int32_t result = 0;
  // CheckId matches the identifier at the start of the rewound message. The branches are tried in
  // order, and anything unmatched goes to the handlers.
  if (in.CheckId(kIdAliveRequest)) {
    char host[256];
    plat::GetHostName(host, sizeof host);
    in.ReadU32();  // the requester's version, not used
    m_reply_buffer.Begin(kIdAliveAnswer);
    m_reply_buffer.WriteString(host);
    m_reply_buffer.WriteU32(g_latest_version);
    m_reply_buffer.End();
    result = SendReply(address, port);
  } else if (in.CheckId(kIdMacRequest)) {
    m_reply_buffer.Begin(kIdMacAnswer);
    for (uint8_t b : m_id) m_reply_buffer.WriteU8(b);
    m_reply_buffer.End();
    result = SendReply(address, port);
  } else {
    // Handlers get the raw bytes and count, not the buffer's read position. Every handler is
    // called, whatever each one returns.
    for (Node* n = FirstNode(&m_handlers.list); n->successor != nullptr; n = n->successor) {
      UdpHandler* handler = static_cast<UdpHandler*>(static_cast<DataNode*>(n)->data);
      if (handler != nullptr && handler->function != nullptr) handler->function(this, address, port, bytes, count);
    }
  }
  // Restores the full size, so the buffer is left as the receive loop found it.
  in.m_size = in.m_capacity;
  return result;
}

int32_t CUdpLink::SendReply(uint32_t address, uint16_t port) {
  return m_socket.SendTo(address, port, m_reply_buffer.GetData(), static_cast<int32_t>(m_reply_buffer.GetSize()));
}

// ---------------------------------------------------------------------------

CUdpStream::CUdpStream(plat::UdpSocket* socket_ref, uint32_t address, uint16_t port, uint32_t ring_size)
    : m_socket_ref(socket_ref), m_address(address), m_port(port) {
  if (ring_size > 0) {
    // If the allocation fails, the ring size stays 0, and Read, ReadByte and Receive then all
    // return 0.
    m_ring = static_cast<uint8_t*>(AllocMem(kMemoryMain, ring_size));
    if (m_ring != nullptr) m_ring_size = ring_size;
  }
}

CUdpStream::~CUdpStream() {
  if (m_ring != nullptr) FreeMem(m_ring);
  m_ring = nullptr;
  m_ring_size = 0;
}

bool CUdpStream::OpenCom(uint8_t, uint32_t) {
  Purge();
  // Close does nothing, so success depends only on a socket having been given.
  Close();
  return m_socket_ref != nullptr;
}

void CUdpStream::Close() {}

uint32_t CUdpStream::Write(const uint8_t* data, uint32_t count) {
  if (m_socket_ref == nullptr) return 0;
  CMessageBuffer message(CMessageBuffer::kGrowing);
  message.Begin(kIdStreamString);
  // The datagram is the identifier, a zero byte, the count as a 32-bit value and then the data;
  // this layout gives the 9 + count length in the header.
  message.WriteU8(0);
  message.WriteI32(static_cast<int32_t>(count));
  message.WriteBytes(data, count);
  // A message that could not be built is not sent.
  if (message.GetError() != 0) return 0;
  int32_t sent = m_socket_ref->SendTo(m_address, m_port, message.GetData(), static_cast<int32_t>(message.GetSize()));
  return sent > 0 ? static_cast<uint32_t>(sent) : 0;
}

uint32_t CUdpStream::Read(uint8_t* buffer, uint32_t count) {
  uint32_t available = Available();
  // The result is clamped to what the ring holds. The ring-size check on the next line keeps the
  // modulo below from dividing by zero.
  uint32_t n = available < count ? available : count;
  if (buffer == nullptr || m_ring_size == 0) return 0;
  for (uint32_t i = 0; i < n; ++i) {
    buffer[i] = m_ring[m_read_index];
    m_read_index = (m_read_index + 1) % m_ring_size;
  }
  return n;
}

uint32_t CUdpStream::WriteString(const char* text) {
  if (text == nullptr) text = "";
  return Write(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(std::strlen(text)));
}

uint32_t CUdpStream::Available() {
  // Equal indices mean empty. For a ring of 8 with write at 2 and read at 6, 8 - 6 + 2 = 4 bytes
  // are waiting.
  if (m_write_index >= m_read_index) return m_write_index - m_read_index;
  return m_ring_size - m_read_index + m_write_index;
}

uint8_t CUdpStream::ReadByte() {
  if (Available() == 0 || m_ring_size == 0) return 0;
  uint8_t b = m_ring[m_read_index];
  m_read_index = (m_read_index + 1) % m_ring_size;
  return b;
}

uint32_t CUdpStream::WriteByte(uint8_t byte) { return Write(&byte, 1); }

void CUdpStream::Purge() {
  m_read_index = 0;
  m_write_index = 0;
}

uint32_t CUdpStream::Receive(const uint8_t* data, uint32_t count) {
  if (m_ring_size == 0 || data == nullptr) return 0;
  // One slot stays free so that a full ring never looks empty. A ring of 8 holds at most 7 bytes,
  // so with 4 stored only 3 more are taken.
  uint32_t room = m_ring_size - 1 - Available();
  uint32_t n = count < room ? count : room;
  for (uint32_t i = 0; i < n; ++i) {
    m_ring[m_write_index] = data[i];
    m_write_index = (m_write_index + 1) % m_ring_size;
  }
  return n;
}
