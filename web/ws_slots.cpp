#include "web/ws_slots.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

#include "devices/consoles.h"
#include "devices/stdout_text.h"
#include "platform/tcp_connection.h"
#include "web/request_gate.h"
#include "web/ws_frames.h"
#include "web/ws_operations.h"

namespace {

using Clock = std::chrono::steady_clock;

ConnectionSlot g_slots[kConnectionSlotCount];

// The server answers a handshake by hashing the key together with a fixed
// text in a buffer that a key of this length or more no longer fits; such a
// handshake fails after acceptance, and its connection is then never closed
// through this handler. A missing key fails the same way.
constexpr size_t kMaxHandshakeKey = 63;

// A queue holding this many bytes of frames (the one being sent included)
// is full. Far more than a client that keeps reading ever has waiting; what
// is read meanwhile is still queued, so a queue may pass it by one wake's
// worth of frames.
constexpr size_t kQueueLimit = 256 * 1024;
constexpr uint32_t kStallLimitMillis = 10000;

std::atomic<uint32_t> g_stallLimitMillis{kStallLimitMillis};

// The outgoing queue of one slot. `taken`, `open`, `generation` and the peer
// change together with the slot's state, under the slot mutex and this lock
// both.
struct Outbox {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::string> frames;
  size_t bytes = 0;         // queued frames plus the one being sent
  bool taken = false;       // the slot holds a connection, ready or not
  bool open = false;        // the slot holds a ready connection
  bool heldBack = false;    // a console was told "no room" since the queue filled
  uint64_t generation = 0;  // counts the connections the slot has held
  bool writing = false;      // a frame is being handed to the connection
  Clock::time_point writingSince;
  // The connection's ends, to disconnect it when it stalls, and its socket,
  // to hand it only frames that its send buffer takes whole.
  plat::TcpConnectionEnds ends;
  intptr_t socket = -1;
};

// The sender threads and the watchdog that disconnects stalled clients.
struct Senders {
  std::mutex lock;
  std::condition_variable changed;  // a send began, or the senders stop
  std::atomic<bool> stopping{false};
  bool watchdogIdle = false;  // no send in flight when it last looked
  std::thread threads[kConnectionSlotCount];
  std::thread watchdog;
};

// Made once and never destroyed: a process that ends without stopping the
// web server still has its senders waiting on them.
Outbox* const g_outboxes = new Outbox[kConnectionSlotCount];
Senders& g_senders = *new Senders;

bool HandshakeCanSucceed(const mg_connection* conn) {
  const char* key = mg_get_header(conn, "Sec-WebSocket-Key");
  if (key == nullptr) return false;
  const size_t length = std::strlen(key);
  return length > 0 && length <= kMaxHandshakeKey;
}

ConnectionSlot* SlotOf(const mg_connection* conn) {
  return static_cast<ConnectionSlot*>(mg_get_user_connection_data(conn));
}

Outbox& OutboxOf(const ConnectionSlot* slot) { return g_outboxes[slot - g_slots]; }

// Empties the queue (the frame being sent stays counted until it is done).
// The caller holds the box's lock. True when consoles were held back for it.
bool DropQueued(Outbox& box) {
  for (const std::string& frame : box.frames) box.bytes -= frame.size();
  box.frames.clear();
  const bool held = box.heldBack;
  box.heldBack = false;
  return held;
}

// Stops taking frames for the connection `generation` of the box, drops
// what it has queued and disconnects it; its worker, seeing the end of the
// connection, then frees the slot as usual. The caller holds the box's lock
// and makes sure the connection cannot close meanwhile: either it holds the
// slot mutex, or the box shows a write in flight (whose writer holds the
// slot mutex until it has taken the box's lock). True when consoles were
// held back for the connection.
bool Disconnect(Outbox& box, uint64_t generation) {
  if (!box.open || box.generation != generation) return false;
  box.open = false;
  const bool held = DropQueued(box);
  plat::ShutDownConnection(box.ends);
  return held;
}

// A WebSocket frame's head before its payload: at most 10 bytes from the
// server, which masks nothing.
constexpr size_t kFrameHead = 10;
// What every frame leaves free in the send buffer: room for the close frame
// that may have to follow it.
constexpr size_t kCloseFrameRoom = 8192;
// How long a frame that the connection does not take yet waits before it
// looks again.
constexpr uint32_t kRoomWaitMillis = 20;

// Closes a client that has not taken a frame for the stall limit: a close
// frame ("policy violation", 1008) after the last whole frame, then the end
// of the connection. The frame that waited is dropped whole. The caller
// holds the slot mutex, and the slot holds connection `generation`. True
// when consoles were held back for the client.
bool CloseStalled(ConnectionSlot& slot, Outbox& box, uint64_t generation) {
  static const char kPolicyViolation[] = {0x03, static_cast<char>(0xF0)};
  plat::TcpConnectionEnds ends;
  bool held;
  intptr_t socket;
  {
    std::lock_guard<std::mutex> queue(box.lock);
    if (!box.open || box.generation != generation) return false;
    box.open = false;
    held = DropQueued(box);
    ends = box.ends;
    socket = box.socket;
  }
  if (plat::SendBufferTakes(socket, kFrameHead + sizeof kPolicyViolation)) {
    mg_websocket_write(slot.connection, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, kPolicyViolation,
                       sizeof kPolicyViolation);
  }
  plat::ShutDownConnection(ends);
  return held;
}

// Writes one frame to the slot's connection `generation` once its send
// buffer takes the frame whole, so that no frame is ever left half sent:
// until then the slot mutex is held only to look. A connection that does
// not take it by `stall_at` is closed (CloseStalled), and a connection that
// has gone drops it. True when the frame went; `wake` is set when consoles
// were held back for a client that is now closed.
bool SendWhole(ConnectionSlot& slot, uint64_t generation, int opcode, const char* data, size_t length,
               Clock::time_point stall_at, bool* wake) {
  Outbox& box = OutboxOf(&slot);
  for (;;) {
    intptr_t socket;
    {
      std::lock_guard<std::mutex> hold(slot.lock);
      std::unique_lock<std::mutex> queue(box.lock);
      if (slot.state != ConnectionSlot::kReady || slot.connection == nullptr || box.generation != generation ||
          !box.open) {
        return false;
      }
      socket = box.socket;
      if (plat::SendBufferTakes(socket, kFrameHead + length + kCloseFrameRoom)) {
        box.writing = true;
        box.writingSince = Clock::now();
        queue.unlock();
        {
          std::lock_guard<std::mutex> watch(g_senders.lock);
          if (g_senders.watchdogIdle) g_senders.changed.notify_all();
        }
        const bool failed = mg_websocket_write(slot.connection, opcode, data, length) <= 0;
        queue.lock();
        box.writing = false;
        // A frame that went only in part leaves the connection unusable.
        if (failed && Disconnect(box, generation)) *wake = true;
        return !failed;
      }
      // The server stops: the frame is dropped and the connection ended
      // instead of waiting for a client that does not read.
      if (g_senders.stopping.load()) {
        if (Disconnect(box, generation)) *wake = true;
        return false;
      }
      if (Clock::now() >= stall_at) {
        queue.unlock();
        if (CloseStalled(slot, box, generation)) *wake = true;
        return false;
      }
    }
    plat::WaitForSendRoom(socket, kRoomWaitMillis);
  }
}

Clock::time_point StallAt(Clock::time_point from) {
  return from + std::chrono::milliseconds(g_stallLimitMillis.load());
}

void RunSender(int index) {
  ConnectionSlot& slot = g_slots[index];
  Outbox& box = g_outboxes[index];
  for (;;) {
    std::unique_lock<std::mutex> queue(box.lock);
    box.changed.wait(queue, [&] { return g_senders.stopping.load() || !box.frames.empty(); });
    if (g_senders.stopping.load()) return;
    std::string frame = std::move(box.frames.front());
    box.frames.pop_front();
    const uint64_t generation = box.generation;
    queue.unlock();

    // A frame queued for an earlier connection of the slot is dropped.
    bool wake = false;
    SendWhole(slot, generation, MG_WEBSOCKET_OPCODE_TEXT, frame.data(), frame.size(), StallAt(Clock::now()), &wake);
    queue.lock();
    box.bytes -= frame.size();
    if (box.heldBack && box.bytes < kQueueLimit) {
      box.heldBack = false;
      wake = true;
    }
    queue.unlock();
    if (wake) WakeOperationHandler();
  }
}

// The last resort, for a connection whose send buffer said it had room and
// then took a frame only in part: disconnects every client whose write in
// flight has lasted the stall limit. Sleeps until the earliest write in
// flight could reach it, or while none is in flight until one begins.
void RunWatchdog() {
  std::unique_lock<std::mutex> watch(g_senders.lock);
  while (!g_senders.stopping.load()) {
    const auto limit = std::chrono::milliseconds(g_stallLimitMillis.load());
    const Clock::time_point now = Clock::now();
    bool any = false;
    Clock::time_point earliest;
    for (int i = 0; i < kConnectionSlotCount; i++) {
      Outbox& box = g_outboxes[i];
      bool wake = false;
      {
        std::lock_guard<std::mutex> queue(box.lock);
        if (!box.writing || !box.open) continue;
        const Clock::time_point due = box.writingSince + limit;
        if (due <= now) {
          wake = Disconnect(box, box.generation);
        } else {
          if (!any || due < earliest) earliest = due;
          any = true;
        }
      }
      if (wake) WakeOperationHandler();
    }
    g_senders.watchdogIdle = !any;
    if (any) {
      g_senders.changed.wait_until(watch, earliest);
    } else {
      g_senders.changed.wait(watch);
    }
  }
}

// Sends one frame to the client of `conn` from its own thread (a reply, a
// pong, a close), as the slot's queued frames go: whole, or not at all when
// the client has taken nothing for the stall limit (it is then closed with
// 1008). Nothing follows a close frame: the slot takes no more frames for
// the connection. False when the frame did not go.
bool SendToClient(ConnectionSlot* slot, const mg_connection* conn, int opcode, const char* data, size_t length) {
  if (slot == nullptr) return false;
  Outbox& box = OutboxOf(slot);
  uint64_t generation;
  {
    std::lock_guard<std::mutex> hold(slot->lock);
    if (slot->connection != conn) return false;
    std::lock_guard<std::mutex> queue(box.lock);
    generation = box.generation;
  }
  bool wake = false;
  const bool sent = SendWhole(*slot, generation, opcode, data, length, StallAt(Clock::now()), &wake);
  if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) {
    std::lock_guard<std::mutex> queue(box.lock);
    if (box.generation == generation && box.open) {
      box.open = false;
      if (DropQueued(box)) wake = true;
    }
  }
  if (wake) WakeOperationHandler();
  return sent;
}

// Set while the program's frame reader hands a message to handleData.
thread_local bool t_reading_frames = false;

// The connection's frames, handed to the handler.
class HandlerFrames final : public ClientFrames {
 public:
  HandlerFrames(CWsHandler* handler, CivetServer* server, mg_connection* conn)
      : handler_(handler), server_(server), conn_(conn) {}
  void Deliver(int bits, char* data, size_t length) override {
    t_reading_frames = true;
    handler_->handleData(server_, conn_, bits, data, length);
    t_reading_frames = false;
  }
  bool Send(int opcode, const char* data, size_t length) override {
    return SendToClient(SlotOf(conn_), conn_, opcode, data, length);
  }

 private:
  CWsHandler* handler_;
  CivetServer* server_;
  mg_connection* conn_;
};

}  // namespace

ConnectionSlot* GetConnectionSlot(int index) {
  if (index < 0 || index >= kConnectionSlotCount) return nullptr;
  return &g_slots[index];
}

bool QueueSlotText(ConnectionSlot* slot, const char* text, size_t length) {
  if (slot == nullptr) return false;
  Outbox& box = OutboxOf(slot);
  std::lock_guard<std::mutex> queue(box.lock);
  if (!box.open) return false;
  box.frames.emplace_back(text, length);
  box.bytes += length;
  box.changed.notify_one();
  return true;
}

bool SlotHasRoom(ConnectionSlot* slot) {
  if (slot == nullptr) return true;
  Outbox& box = OutboxOf(slot);
  std::lock_guard<std::mutex> queue(box.lock);
  if (!box.open || box.bytes < kQueueLimit) return true;
  box.heldBack = true;
  return false;
}

void StartSlotSenders() {
  std::lock_guard<std::mutex> watch(g_senders.lock);
  if (g_senders.watchdog.joinable()) return;
  g_senders.stopping.store(false);
  for (int i = 0; i < kConnectionSlotCount; i++) g_senders.threads[i] = std::thread(RunSender, i);
  g_senders.watchdog = std::thread(RunWatchdog);
}

void EndSlotSends() {
  std::lock_guard<std::mutex> watch(g_senders.lock);
  g_senders.stopping.store(true);
  g_senders.changed.notify_all();
}

void StopSlotSenders() {
  {
    std::lock_guard<std::mutex> watch(g_senders.lock);
    if (!g_senders.watchdog.joinable()) return;
    g_senders.stopping.store(true);
    g_senders.changed.notify_all();
  }
  for (int i = 0; i < kConnectionSlotCount; i++) {
    std::lock_guard<std::mutex> queue(g_outboxes[i].lock);
    g_outboxes[i].changed.notify_all();
  }
  for (std::thread& t : g_senders.threads) t.join();
  g_senders.watchdog.join();
  for (int i = 0; i < kConnectionSlotCount; i++) {
    std::lock_guard<std::mutex> queue(g_outboxes[i].lock);
    g_outboxes[i].open = false;
    DropQueued(g_outboxes[i]);
  }
}

void SetSlotStallLimitForTest(uint32_t milliseconds) {
  g_stallLimitMillis.store(milliseconds != 0 ? milliseconds : kStallLimitMillis);
  std::lock_guard<std::mutex> watch(g_senders.lock);
  g_senders.changed.notify_all();
}

bool CWsHandler::handleConnection(CivetServer*, const mg_connection* conn) {
  if (!HandshakeCanSucceed(conn)) return false;
  const plat::TcpConnectionEnds ends = ConnectionEnds(conn);
  for (int i = 0; i < kConnectionSlotCount; i++) {
    // A free slot is found by the boxes' locks, which no send holds: a slot
    // mutex is held while its client takes a frame, which may be seconds.
    Outbox& box = g_outboxes[i];
    {
      std::lock_guard<std::mutex> queue(box.lock);
      if (box.taken) continue;
      box.taken = true;
    }
    ConnectionSlot& slot = g_slots[i];
    std::lock_guard<std::mutex> hold(slot.lock);
    // The server hands the callbacks of one connection the same object; the
    // sends later need it writable.
    slot.connection = const_cast<mg_connection*>(conn);
    slot.state = ConnectionSlot::kConnected;
    mg_set_user_connection_data(conn, &slot);
    std::lock_guard<std::mutex> queue(box.lock);
    box.generation++;
    box.ends = ends;
    box.socket = ends.socket;
    return true;
  }
  return false;
}

void CWsHandler::handleReadyState(CivetServer* server, mg_connection* conn) {
  ConnectionSlot* slot = SlotOf(conn);
  if (slot == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(slot->lock);
    if (slot->connection != conn) return;
    slot->state = ConnectionSlot::kReady;
    Outbox& box = OutboxOf(slot);
    std::lock_guard<std::mutex> queue(box.lock);
    box.open = true;
  }
  HandlerFrames frames(this, server, conn);
  const plat::TcpConnectionEnds ends = ConnectionEnds(conn);
  if (!ReadConnectionFrames(ends, ReadBeyondRequest(conn), frames)) {
    // Its frames cannot be read here: the client is told, and the server
    // library's own reading ends at its first frame (handleData refuses it).
    const char status[2] = {static_cast<char>(kWsCloseInternalError >> 8),
                            static_cast<char>(kWsCloseInternalError & 0xFF)};
    SendToClient(slot, conn, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, status, sizeof status);
    plat::ShutDownConnection(ends);
  }
}

bool CWsHandler::handleData(CivetServer*, mg_connection* conn, int bits, char* data, size_t data_len) {
  if (!t_reading_frames) return false;
  ConnectionSlot* slot = SlotOf(conn);
  switch (bits & 0x0F) {
    case MG_WEBSOCKET_OPCODE_TEXT: {
      // The reply is built (taking "Console" and "HIDDevice" as the
      // operation needs) before the slot's mutex is taken for the send.
      char reply[kWsReplySize];
      const uint32_t length = AnswerWsRequest(slot, data, data_len, reply);
      SendToClient(slot, conn, MG_WEBSOCKET_OPCODE_TEXT, reply, length);
      break;
    }
    case MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE:
      CloseAllConsoles();
      break;
    default: {
      char word[16];
      PrintStdoutText(FrameKindWord(bits, word));
      break;
    }
  }
  return true;
}

void CWsHandler::handleClose(CivetServer*, const mg_connection* conn) {
  ConnectionSlot* slot = SlotOf(conn);
  if (slot == nullptr) return;
  bool held = false;
  {
    std::lock_guard<std::mutex> hold(slot->lock);
    if (slot->connection != conn) return;
    slot->state = ConnectionSlot::kFree;
    slot->connection = nullptr;
    Outbox& box = OutboxOf(slot);
    std::lock_guard<std::mutex> queue(box.lock);
    box.open = false;
    box.taken = false;
    box.socket = -1;
    held = DropQueued(box);
  }
  // Consoles held back for this client are read again (and their input
  // dropped, as for any slot without a client).
  if (held) WakeOperationHandler();
}
