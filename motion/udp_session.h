// The session of the message protocol: one UDP socket, a table of 16 client
// slots (one of them this node's own), message buffers, a send lock and
// traffic statistics. A message goes to the session's server (slot 0), to one
// client, or to every client.
#pragma once

#include <cstdint>

#include "Exec/lists.h"
#include "Exec/semaphore.h"
#include "motion/message_buffer.h"
#include "platform/udp_socket.h"

// The log object a session may write its failures to.
class CSessionLog {
 public:
  virtual ~CSessionLog() = default;
  virtual void Printf(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

struct SessionTimer {
  uint32_t period_ms = 1000;
  uint32_t start_tick = 0;
};

// One peer of the session. Addresses and ports are in host order.
struct UdpClientSlot {
  UdpClientSlot();

  uint32_t in_use = 0;
  uint32_t reserved[4] = {};
  uint32_t public_ip = 0;   // as seen from outside
  uint32_t private_ip = 0;  // on the peer's own network
  uint16_t public_port = 0;
  uint16_t private_port = 0;
  uint32_t words[4] = {};
  uint8_t flag = 0;
  uint8_t area[96] = {};
  uint8_t tail[24] = {};
  SessionTimer keep_alive;
  SessionTimer timers[32];
};

// A record of m_client_list: two separately allocated blocks with their lengths.
struct SessionClientRecord {
  uint32_t first_length;
  void* first;
  uint32_t second_length;
  void* second;
};

struct SessionParameters {
  uint32_t word = 4096;
  uint16_t half = 2560;
  uint8_t bytes[8] = {1, 50, 50, 1, 20, 2, 90, 60};
};

class CUDPSession {
 public:
  static constexpr int kClientSlots = 16;
  static constexpr int kBuffers = 7;
  static constexpr int kTriggerBuffer = 2;

  CUDPSession();
  virtual ~CUDPSession();
  CUDPSession(const CUDPSession&) = delete;
  CUDPSession& operator=(const CUDPSession&) = delete;

  // The first session constructed; later ones leave it unchanged.
  static CUDPSession* Instance();

  // Sends the buffer's bytes as one datagram; true when bytes went out. Without
  // a socket the failure goes to the instance's log object, when it has one.
  bool SendTo(uint32_t address, uint16_t port, CMessageBuffer& buffer);
  // To the slot's private address when it shares this node's public address
  // (both behind one address translation), else to its public one.
  bool SendToClient(const UdpClientSlot& slot, CMessageBuffer& buffer);
  // To slot 0; false when it is not in use.
  bool SendToServer(CMessageBuffer& buffer);
  // To every slot in use but this node's own, in slot order; the number of
  // slots sent to, whatever each send's result.
  uint32_t SendToAllClients(CMessageBuffer& buffer);
  // Builds "e_trigger(uint client_index)" in the trigger buffer and sends it:
  // to all clients when the instance hosts the session, else to the server.
  void SendTrigger();
  // SendTrigger on the instance.
  static void SendSessionTrigger();

  plat::UdpSocket m_second_socket;
  plat::UdpSocket m_udp_socket;  // closed until its owner opens it
  uint16_t m_udp_port = 5555;
  uint16_t m_udp_port_spare = 0;
  UdpClientSlot m_clients[kClientSlots];
  CMessageBuffer m_buffers[kBuffers];
  CSessionLog* m_log = nullptr;
  uint32_t m_is_host = 0;
  uint64_t m_first_pair[2] = {0, 1};
  uint32_t m_between_pairs = 0;
  uint64_t m_second_pair[2] = {0, 1};
  SessionParameters m_parameters;
  uint32_t m_client_index = 0;
  uint32_t m_values[2] = {0, 1};
  DataList m_client_list;  // nodes own SessionClientRecords
  Semaphore m_send_lock{};
  UdpClientSlot m_extra_slot;
  plat::UdpSocket m_third_socket;
  uint16_t m_third_port = 5557;
  uint32_t m_statistics = 0;
  uint32_t m_bytes_sent = 0;  // bytes handed to the network by SendTo
  uint32_t m_start_tick = 0;
  uint32_t m_counters[2] = {0, 0};
  uint32_t m_last_tick = 0;
};

// Starts the socket layer; 0, or -1 after writing "erreur WSAStartup" to the
// debugger output.
int32_t InitWinsock();
// The local host name into a 256-byte buffer; returns the buffer.
char* GetHostName(char buffer[256]);
// A dotted address or a host name, in host order into `address`; false when it
// does not resolve.
bool ResolveAddress(const char* text, uint32_t* address);
