/*
 * Serves the page and the GET paths for the port list, the command output and the recording. Each
 * handler sends its reply header before any body and answers true. AppendPortRecordJson turns one
 * port record into JSON members. The port list builds its whole reply in one string with it and
 * writes that string once, while WritePortRecordJson lets other handlers put a single port into a
 * reply they are writing. The other handlers write their replies piece by piece with mg_printf.
 */
#include "web/device_handlers.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "Exec/exec_string.h"
#include "Exec/files.h"
#include "Exec/json_text.h"
#include "Exec/lists.h"
#include "Exec/memory.h"
#include "devices/command_output.h"
#include "devices/port_enumeration.h"
#include "motion/motion_recorder.h"
#include "web/http_reply.h"

namespace {

// Room for a record's longest text escaped: every byte may become \u00XX.
constexpr size_t kEscapedField = sizeof(PortRecord::friendlyName) * 6 + 1;

}  // namespace

bool CIndexHandler::handleGet(CivetServer*, mg_connection* conn) {
  mg_printf(conn, "%s", kHtmlReplyHeader);
  uint32_t size = 0;
  void* page = LoadFile("www\\index.html", &size);
  if (page != nullptr) {
    // The bytes are written raw with the size LoadFile reported, so the page may hold any byte,
    // NUL included; the block is freed once written.
    mg_write(conn, page, size);
    FreeMem(page);
  }
  return true;
}

bool CCmdOutHandler::handleGet(CivetServer*, mg_connection* conn) {
  mg_printf(conn, "%s", kJsonReplyHeader);
  const uint32_t waiting = CommandOutputCount();
  // len is counted before the read, so with more waiting than one chunk it is larger than what
  // text decodes to; the rest stays for the next request.
  mg_printf(conn, "{\"len\":%d", static_cast<int>(waiting));
  if (waiting != 0) {
    uint8_t chunk[kCommandOutputChunk];
    const uint32_t taken = ReadCommandOutput(chunk);
    // When the read takes nothing, text is left out and the reply carries len alone.
    if (taken != 0) {
      char text[4096];
      const int32_t length = Base64Encode(chunk, taken, text, sizeof text);
      mg_printf(conn, ", \"text\":\"");
      mg_write(conn, text, static_cast<size_t>(length));
      mg_printf(conn, "\"");
    }
  }
  mg_printf(conn, "}");
  return true;
}

// Each text is measured with strnlen bounded by its field, so a field that fills its array without
// a NUL still ends at the array's end.
void AppendPortRecordJson(std::string* out, const PortRecord& record, bool trailing_comma) {
  char port[kEscapedField];
  char serial[kEscapedField];
  char name[kEscapedField];
  JsonEscape(port, sizeof port, record.port, static_cast<uint32_t>(strnlen(record.port, sizeof record.port)), nullptr);
  JsonEscape(serial, sizeof serial, record.serial, static_cast<uint32_t>(strnlen(record.serial, sizeof record.serial)),
             nullptr);
  JsonEscape(name, sizeof name, record.friendlyName,
             static_cast<uint32_t>(strnlen(record.friendlyName, sizeof record.friendlyName)), nullptr);
  // Every piece is bounded: the escaped texts and the numbers fit the room.
  char members[sizeof port + 2 * sizeof serial + sizeof name + 192];
  // key joins the serial and the port with an underscore: serial "ABC" on port "COM3" gives
  // "ABC_COM3".
  const int length = std::snprintf(members, sizeof members,
                                   "\"comName\":\"%s\",\"vendorId\":\"0x%04x\",\"productId\":\"0x%04x\","
                                   "\"mi\":\"%02x\",\"bcdDevice\":\"0x%04x\",\"serialNumber\":\"%s\","
                                   "\"key\":\"%s_%s\",\"friendlyName\":\"%s\"%s",
                                   port, record.vid, record.pid, record.mi, record.bcdDevice, serial, serial, port, name,
                                   trailing_comma ? "," : "");
  // snprintf returns the length it wanted, so the min keeps a cut-short result to the bytes
  // actually in members; a negative return appends nothing.
  if (length > 0) out->append(members, std::min(static_cast<size_t>(length), sizeof members - 1));
}

void WritePortRecordJson(mg_connection* conn, const PortRecord& record, bool trailing_comma) {
  std::string members;
  AppendPortRecordJson(&members, record, trailing_comma);
  mg_write(conn, members.data(), members.size());
}

bool CSerialPortsHandler::handleGet(CivetServer*, mg_connection* conn) {
  DataList ports;
  ListPortsAndBoards(&ports);

  // The whole reply goes out in one write.
  std::string reply = kJsonReplyHeader;
  reply += "{\"result\":0,\"serial_ports\":[";
  bool first = true;
  // The node with no successor ends the walk and is never read as a record.
  for (Node* n = FirstNode(&ports.list); n->successor != nullptr; n = n->successor) {
    const auto* record = static_cast<const PortRecord*>(static_cast<DataNode*>(n)->data);
    // A node without data is skipped before first is cleared, so commas fall only between written
    // records.
    if (record == nullptr) continue;
    if (!first) reply += ',';
    first = false;
    reply += '{';
    AppendPortRecordJson(&reply, *record, false);
    reply += '}';
  }
  reply += "]}";
  // The records are read through the list until the reply is built, so the list is cleared only
  // after the loop.
  ports.Clear();
  mg_write(conn, reply.data(), reply.size());
  return true;
}

bool CStartRecordingHandler::handleGet(CivetServer*, mg_connection* conn) {
  mg_printf(conn, "%s", kJsonReplyHeader);
  const uint32_t result = MotionRecorder().Start();
  mg_printf(conn, "{\"result\":%d}", static_cast<int>(result));
  return true;
}

bool CStopRecordingHandler::handleGet(CivetServer*, mg_connection* conn) {
  mg_printf(conn, "%s", kJsonReplyHeader);
  // Stopping and saving is one step of the recorder, so two stops at once
  // never both save: the second finds no recording and answers 0.
  const uint32_t result = MotionRecorder().StopAndSaveIfRecording();
  mg_printf(conn, "{\"result\":%d}", static_cast<int>(result));
  return true;
}
