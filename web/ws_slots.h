// The WebSocket path "/ws": five connection slots and the handler that
// keeps connections in them.
//
// A connection holds one slot from its acceptance until it closes. Consoles
// keep the slot of the client that opened them (not the connection), and
// send to whatever connection occupies that slot while the slot is ready.
//
// Sending: replies, pongs and close frames go out on the worker thread of
// their connection. Console frames are queued in the slot's own outgoing
// queue and sent, in order, by the slot's sender thread, so that a client
// that reads slowly or not at all keeps nobody else waiting. The queue is
// bounded: while it is full the client's consoles are not read
// (ClientHasRoom). Every frame, of either kind, is handed to the connection
// only once the connection's send buffer takes it whole, so no frame is ever
// left half sent, and nothing follows a close frame. A client that has not
// taken a frame for the stall limit (10 s) gets a close frame (1008, policy
// violation) after its last whole frame, and its connection is ended, which
// frees its slot.
//
// Locking: each slot has a mutex of its own. Taking a slot, changing its
// state, clearing it, and every send to it (the check that the slot still
// holds a ready connection, then the frame) happen while holding it, so no
// frame goes to a connection that has already closed. Order: the "Console"
// semaphore, then a slot mutex, then the server's own connection lock. The
// outgoing queue has a lock of its own, never held while sending, so
// queueing a frame, or finding a free slot for a new client, never waits for
// a client.
#pragma once

#include <CivetServer.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

struct ConnectionSlot {
  static constexpr uint32_t kFree = 0;
  static constexpr uint32_t kConnected = 1;  // accepted, handshake not yet complete
  static constexpr uint32_t kReady = 2;      // open: frames may be sent

  mg_connection* connection = nullptr;  // null when the slot is free
  uint32_t state = kFree;
  std::mutex lock;
};

constexpr int kConnectionSlotCount = 5;

// Slot 0 to 4 of the table, which lives for the whole process.
ConnectionSlot* GetConnectionSlot(int index);

// Queues `text` as one text frame for the slot's connection when, and only
// when, the slot is ready and holds a connection; true when it was queued.
// Never waits for the client.
bool QueueSlotText(ConnectionSlot* slot, const char* text, size_t length);
// False while the slot's outgoing queue is full; true when it has room or
// the slot holds no ready connection.
bool SlotHasRoom(ConnectionSlot* slot);

// The slots' sender threads, started with the web server. StopSlotSenders
// comes after the server has stopped (so that no send is left waiting for a
// client): it ends the senders and drops what is still queued.
void StartSlotSenders();
void StopSlotSenders();
// Before the server stops: every send that waits for room (on a sender or
// on a connection's worker) gives up, dropping its frame and ending its
// connection, and no send waits from then on.
void EndSlotSends();

// For tests: how long a queue may stand still before its client is
// disconnected (0 restores the 10 s).
void SetSlotStallLimitForTest(uint32_t milliseconds);

class CWsHandler : public CivetWebSocketHandler {
 public:
  // Takes the first free slot; false (the client is refused) when all five
  // are taken, or when the handshake could not succeed, before any slot is
  // taken.
  bool handleConnection(CivetServer* server, const mg_connection* conn) override;
  // The connection is open: its slot becomes ready. Then the client's
  // frames are read here, on the connection's thread, by the program's own
  // reader (web/ws_frames.h), which hands each message to handleData, until
  // the connection ends.
  void handleReadyState(CivetServer* server, mg_connection* conn) override;
  // Answers a text message, closes every console on a close frame, and
  // prints the word of any other kind. Only the program's reader calls it
  // with frames: one that the server library read itself is refused (false,
  // closing the connection).
  bool handleData(CivetServer* server, mg_connection* conn, int bits, char* data, size_t data_len) override;
  // Frees the connection's slot and drops its queued frames. What was opened
  // through it stays open.
  void handleClose(CivetServer* server, const mg_connection* conn) override;
};
