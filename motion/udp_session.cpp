/*
 * Starts the socket layer and send lock for each session and records the first constructed session
 * as the instance used by static helpers and log lookups. Every send goes through SendTo, which
 * holds the send lock around the socket call and the byte counter. SendToClient chooses between a
 * slot's public and private address, and the server and all-clients sends build on it. The trigger
 * message is built in a fixed buffer and routed by whether the instance hosts the session.
 */
#include "motion/udp_session.h"

#include <cstring>

#include "Exec/memory.h"
#include "devices/serial_port.h"
#include "platform/clock.h"
#include "platform/debug_output.h"

namespace {

CUDPSession* g_session_instance = nullptr;

// The millisecond clock is cut to 32 bits, so tick values wrap after about 49.7 days.
uint32_t TickCount() { return static_cast<uint32_t>(plat::GetClock().MultimediaMillis()); }

// The global session and the serial port built beside it at load; at exit the
// port goes first, then the session.
struct SessionGlobal {
  CUDPSession session;
  CSerialPort serial_port;
};
SessionGlobal g_session_global;

}  // namespace

// Every timer of the slot starts counting from the slot's construction.
UdpClientSlot::UdpClientSlot() {
  keep_alive.start_tick = TickCount();
  for (SessionTimer& t : timers) t.start_tick = TickCount();
}

CUDPSession::CUDPSession() {
  InitWinsock();  // its result is not looked at: the session is built all the same
  InitSemaphore(&m_send_lock, nullptr);
  if (g_session_instance == nullptr) g_session_instance = this;
  m_start_tick = TickCount();
  m_last_tick = TickCount();
}

CUDPSession::~CUDPSession() {
  // The client list from its tail: an owned record's two blocks, then the
  // record, then the node.
  while (Node* last = RemTail(&m_client_list.list)) {
    DataNode* node = static_cast<DataNode*>(last);
    // Only nodes flagged as owners have their record and its two blocks freed, but every node
    // itself is freed.
    if ((node->priority & kDataNodeOwner) != 0 && node->data != nullptr) {
      SessionClientRecord* record = static_cast<SessionClientRecord*>(node->data);
      FreeMem(record->first);
      FreeMem(record->second);
      FreeByRule(record);
    }
    FreeByRule(node);
  }
  DeleteSemaphore(&m_send_lock);
  if (g_session_instance == this) g_session_instance = nullptr;
}

CUDPSession* CUDPSession::Instance() { return g_session_instance; }

bool CUDPSession::SendTo(uint32_t address, uint16_t port, CMessageBuffer& buffer) {
  // Without an open socket, no lock is taken and the byte counter is left unchanged.
  if (!m_udp_socket.IsOpen()) {
    CUDPSession* instance = Instance();
    if (instance != nullptr && instance->m_log != nullptr) {
      instance->m_log->Printf("%s", "CUDPSession::SendTo() => FAILED m_udp_socket == INVALID_SOCKET)");
    }
    return false;
  }
  // The lock serialises socket sends and the update of m_bytes_sent across threads.
  ObtainSemaphore(&m_send_lock);
  int32_t sent = m_udp_socket.SendTo(address, port, buffer.GetData(), static_cast<int32_t>(buffer.GetSize()));
  if (sent > 0) m_bytes_sent += static_cast<uint32_t>(sent);
  ReleaseSemaphore(&m_send_lock);
  return sent > 0;
}

bool CUDPSession::SendToClient(const UdpClientSlot& slot, CMessageBuffer& buffer) {
  // m_client_index is taken modulo 16, so an out-of-range index still picks a slot.
  const UdpClientSlot& own = m_clients[m_client_index % kClientSlots];
  if (slot.public_ip == own.public_ip) return SendTo(slot.private_ip, slot.private_port, buffer);
  return SendTo(slot.public_ip, slot.public_port, buffer);
}

bool CUDPSession::SendToServer(CMessageBuffer& buffer) {
  if (m_clients[0].in_use == 0) return false;
  return SendToClient(m_clients[0], buffer);
}

uint32_t CUDPSession::SendToAllClients(CMessageBuffer& buffer) {
  uint32_t attempts = 0;
  for (uint32_t i = 0; i < kClientSlots; ++i) {
    // This node's own slot is skipped by index, not by address.
    if (m_clients[i].in_use == 0 || i == m_client_index) continue;
    SendToClient(m_clients[i], buffer);
    ++attempts;
  }
  return attempts;
}

void CUDPSession::SendTrigger() {
  CMessageBuffer& trigger = m_buffers[kTriggerBuffer];
  trigger.Begin(kIdTrigger);
  trigger.WriteU32(m_client_index);
  trigger.End();
  CUDPSession* instance = Instance();
  // Whether this node hosts is read from the instance, not from this object. A node that does not
  // host and has no server slot sends nothing.
  if (instance != nullptr && instance->m_is_host != 0) {
    SendToAllClients(trigger);
  } else if (m_clients[0].in_use != 0) {
    SendToServer(trigger);
  }
}

void CUDPSession::SendSessionTrigger() {
  if (CUDPSession* instance = Instance()) instance->SendTrigger();
}

int32_t InitWinsock() {
  if (plat::StartSocketLayer()) return 0;
  static const char kText[] = "erreur WSAStartup";
  plat::GetDebugOutput().Write(kText, sizeof kText - 1);
  return -1;
}

char* GetHostName(char buffer[256]) {
  plat::GetHostName(buffer, 256);
  return buffer;
}

bool ResolveAddress(const char* text, uint32_t* address) { return plat::ResolveIPv4(text, address); }
