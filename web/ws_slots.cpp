#include "web/ws_slots.h"

#include <cstdio>
#include <cstring>

#include "web/frame_words.h"
#include "web/ws_operations.h"

namespace {

ConnectionSlot g_slots[kConnectionSlotCount];

// The server answers a handshake by hashing the key together with a fixed
// text in a buffer that a key of this length or more no longer fits; such a
// handshake fails after acceptance, and its connection is then never closed
// through this handler. A missing key fails the same way.
constexpr size_t kMaxHandshakeKey = 63;

bool HandshakeCanSucceed(const mg_connection* conn) {
  const char* key = mg_get_header(conn, "Sec-WebSocket-Key");
  if (key == nullptr) return false;
  const size_t length = std::strlen(key);
  return length > 0 && length <= kMaxHandshakeKey;
}

ConnectionSlot* SlotOf(const mg_connection* conn) {
  return static_cast<ConnectionSlot*>(mg_get_user_connection_data(conn));
}

// Tells the client that its frame was too large (close status 1009); the
// connection closes once handleData answers false.
void CloseTooLarge(ConnectionSlot* slot, mg_connection* conn) {
  static const char kMessageTooBig[] = {0x03, static_cast<char>(0xF1)};
  std::unique_lock<std::mutex> hold;
  if (slot != nullptr) {
    hold = std::unique_lock<std::mutex>(slot->lock);
    if (slot->connection != conn) return;
  }
  mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, kMessageTooBig, sizeof kMessageTooBig);
}

}  // namespace

ConnectionSlot* GetConnectionSlot(int index) {
  if (index < 0 || index >= kConnectionSlotCount) return nullptr;
  return &g_slots[index];
}

bool SendSlotText(ConnectionSlot* slot, const char* text, size_t length) {
  if (slot == nullptr) return false;
  std::lock_guard<std::mutex> hold(slot->lock);
  if (slot->state != ConnectionSlot::kReady || slot->connection == nullptr) return false;
  return mg_websocket_write(slot->connection, MG_WEBSOCKET_OPCODE_TEXT, text, length) > 0;
}

bool CWsHandler::handleConnection(CivetServer*, const mg_connection* conn) {
  if (!HandshakeCanSucceed(conn)) return false;
  for (ConnectionSlot& slot : g_slots) {
    std::lock_guard<std::mutex> hold(slot.lock);
    if (slot.connection != nullptr) continue;
    // The server hands the callbacks of one connection the same object; the
    // sends later need it writable.
    slot.connection = const_cast<mg_connection*>(conn);
    slot.state = ConnectionSlot::kConnected;
    mg_set_user_connection_data(conn, &slot);
    return true;
  }
  return false;
}

void CWsHandler::handleReadyState(CivetServer*, mg_connection* conn) {
  ConnectionSlot* slot = SlotOf(conn);
  if (slot == nullptr) return;
  std::lock_guard<std::mutex> hold(slot->lock);
  if (slot->connection == conn) slot->state = ConnectionSlot::kReady;
}

bool CWsHandler::handleData(CivetServer*, mg_connection* conn, int bits, char* data, size_t data_len) {
  ConnectionSlot* slot = SlotOf(conn);
  // The server has read the whole frame before it calls here: this is the
  // earliest a frame too large for any request can be refused.
  if (data_len > kMaxWsFrameBytes) {
    CloseTooLarge(slot, conn);
    return false;
  }
  switch (bits & 0x0F) {
    case MG_WEBSOCKET_OPCODE_TEXT: {
      // The reply is built (taking "Console" and "HIDDevice" as the
      // operation needs) before the slot's mutex is taken for the send.
      char reply[kWsReplySize];
      const uint32_t length = AnswerWsRequest(slot, data, data_len, reply);
      if (slot == nullptr) {
        mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_TEXT, reply, length);
        break;
      }
      std::lock_guard<std::mutex> hold(slot->lock);
      if (slot->connection == conn) mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_TEXT, reply, length);
      break;
    }
    case MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE:
      CloseAllConsoles();
      break;
    default: {
      char word[16];
      PrintFrameWord(FrameKindWord(bits, word));
      break;
    }
  }
  return true;
}

void CWsHandler::handleClose(CivetServer*, const mg_connection* conn) {
  ConnectionSlot* slot = SlotOf(conn);
  if (slot == nullptr) return;
  std::lock_guard<std::mutex> hold(slot->lock);
  if (slot->connection != conn) return;
  slot->state = ConnectionSlot::kFree;
  slot->connection = nullptr;
}
