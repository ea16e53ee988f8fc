#include "web/ws_operations.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "Exec/exec_string.h"
#include "Exec/json_text.h"
#include "Exec/lists.h"
#include "Exec/memory.h"
#include "Exec/semaphore.h"
#include "devices/consoles.h"
#include "devices/device_use.h"
#include "devices/game_json.h"
#include "devices/hid_access.h"

namespace {

// One member is formatted by itself into a piece of this many bytes (its
// text and NUL); the "buffer" member gets a larger one.
constexpr size_t kPieceSize = 256;
constexpr size_t kBufferPieceSize = 384;
// Room kept for what closes every reply: the widest "result", the longest
// error member and "}".
constexpr uint32_t kReplyTail = 80;
// The most bytes a payload writes. It is decoded with three bytes more room,
// so that an escape near the end is still decoded and never sent as its
// characters.
constexpr uint32_t kPayloadBytes = 256;
constexpr uint32_t kPayloadDecodeRoom = kPayloadBytes + 3;
constexpr uint32_t kHidAnswerBytes = 64;
constexpr uint32_t kHidAnswerMillis = 100;
// The longest serial number a console is opened for: its frames then always
// have room for a whole read.
constexpr size_t kMaxConsoleSerial = 127;
// How long an open waits for a close of the same console that is still
// under way (a close waits for a write that waits on the board).
constexpr uint32_t kClosingWaitMillis = 1500;

const char kNoOperation[] = "No operation";
const char kNoSerialNumber[] = "No Serial Number";
const char kCouldNotOpen[] = "Could not open Serial Port";
const char kCouldNotClose[] = "Could not close Serial Port, not found";
const char kCouldNotWrite[] = "Could not write to Serial Port";

const cJSON* Member(const cJSON* request, const char* name) {
  return request != nullptr ? cJSON_GetObjectItemCaseSensitive(request, name) : nullptr;
}

// A text member; one of another type counts as missing.
const char* TextMember(const cJSON* request, const char* name) {
  const cJSON* item = Member(request, name);
  return cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring : nullptr;
}

// Appends "name":"<escaped text>", as one piece, the text cut at a character
// so that the piece fits. A piece that no longer fits the reply is left out.
void AppendTextMember(JsonBuilder& reply, const char* name, const char* text) {
  char piece[kPieceSize];
  const int head = std::snprintf(piece, sizeof piece, "\"%s\":\"", name);
  if (head <= 0 || static_cast<size_t>(head) + 3 > sizeof piece) return;
  const uint32_t room = static_cast<uint32_t>(sizeof piece - static_cast<size_t>(head) - 2);
  const uint32_t written =
      JsonEscape(piece + head, room, text, static_cast<uint32_t>(std::strlen(text)), nullptr);
  std::memcpy(piece + head + written, "\",", 3);
  reply.Append(piece);
}

// "id" as a number gives its integer value, as a text its leading decimal
// integer (clamped to the int range); false for a missing "id" or one of
// another type. A negative value names no controller.
bool ControllerIndex(const cJSON* request, uint32_t* index) {
  const cJSON* id = Member(request, "id");
  long value = 0;
  if (cJSON_IsNumber(id)) {
    value = id->valueint;
  } else if (cJSON_IsString(id) && id->valuestring != nullptr) {
    value = std::strtol(id->valuestring, nullptr, 10);
    value = std::clamp<long>(value, INT_MIN, INT_MAX);
  } else {
    return false;
  }
  *index = static_cast<uint32_t>(static_cast<int>(value));
  return true;
}

// Decodes "len" characters of "payload" (the whole text for a negative
// "len" or one beyond it; a "len" that is not a number gives 0) into
// `decoded`, kPayloadDecodeRoom bytes. Returns the bytes to write, at most
// kPayloadBytes; -1 when "payload" or "len" is missing.
int DecodePayload(const cJSON* request, uint8_t* decoded) {
  const char* payload = TextMember(request, "payload");
  const cJSON* len = Member(request, "len");
  if (payload == nullptr || len == nullptr) return -1;
  const size_t text_length = std::strlen(payload);
  const long long wanted = cJSON_IsNumber(len) ? len->valueint : 0;
  const size_t source = wanted < 0 || static_cast<unsigned long long>(wanted) > text_length
                            ? text_length
                            : static_cast<size_t>(wanted);
  const uint32_t count = UrlDecode(decoded, kPayloadDecodeRoom, payload,
                                   static_cast<uint32_t>(std::min<size_t>(source, UINT32_MAX)));
  return static_cast<int>(std::min(count, kPayloadBytes));
}

struct Outcome {
  int result = -1;
  const char* error = nullptr;
};

void Fail(Outcome* outcome, const char* error) {
  outcome->result = -1;
  outcome->error = error;
}

// The five console operations; false for a name that is none of them.
bool ConsoleOperation(const char* op, ConnectionSlot* slot, const cJSON* request, const char* sn,
                      const char* port, Outcome* outcome) {
  enum { kOpen, kState, kClose, kWrite, kAvailable } which;
  if (CompareNoCase(op, "openConsole") == 0) which = kOpen;
  else if (CompareNoCase(op, "getConsoleState") == 0) which = kState;
  else if (CompareNoCase(op, "closeConsole") == 0) which = kClose;
  else if (CompareNoCase(op, "writeConsole") == 0) which = kWrite;
  else if (CompareNoCase(op, "consoleAvailable") == 0) which = kAvailable;
  else return false;

  Semaphore* lock = &OperationHandler().lock;
  ObtainSemaphore(lock);
  DataNode* node = FindConsole(sn, port);
  CConsoleOperation* console = node != nullptr ? static_cast<CConsoleOperation*>(node->data) : nullptr;
  switch (which) {
    case kOpen:
      ReleaseSemaphore(lock);
      if (console != nullptr || OpenConsole(slot, request) != nullptr) {
        outcome->result = 1;
      } else {
        Fail(outcome, kCouldNotOpen);
      }
      return true;
    case kState:
      outcome->result = console != nullptr ? 1 : 0;
      break;
    case kClose:
      if (node != nullptr) {
        // Taken out of the list at once; closed once no write uses it.
        CConsoleOperation* closing = DetachConsole(node);
        ReleaseSemaphore(lock);
        outcome->result = closing != nullptr ? CloseUnlistedConsole(closing) : 0;
        return true;
      }
      Fail(outcome, kCouldNotClose);
      break;
    case kWrite: {
      uint8_t decoded[kPayloadDecodeRoom];
      const int count = console != nullptr ? DecodePayload(request, decoded) : -1;
      if (count < 0) {
        Fail(outcome, kCouldNotWrite);
        break;
      }
      // The board may keep the write waiting: "Console" goes first.
      outcome->result = WriteConsoleReleasing(console, decoded, static_cast<uint32_t>(count));
      return true;
    }
    case kAvailable:
      outcome->result = console != nullptr ? console->Available() : -1;
      break;
  }
  ReleaseSemaphore(lock);
  return true;
}

// A HID device opened with the request, listed and taken for use; NULL
// when it cannot be opened.
CHidDevice* OpenHidDeviceInUse(ConnectionSlot* slot, const cJSON* request) {
  auto* device = new (std::nothrow) CHidDevice;
  if (device == nullptr) return nullptr;
  if (!device->Open(request)) {
    DeleteHidDevice(device);
    return nullptr;
  }
  return ListHidDeviceInUse(device, slot);
}

// A write to a device in use, cut short when the program closes.
int CuttableHidWrite(CHidDevice* device, const uint8_t* data, uint32_t count) {
  CuttableWrite cut([](void* d) { static_cast<CHidDevice*>(d)->CancelWrites(); }, device);
  return device->Write(data, count);
}

// "writeHID". The device is found (or opened) under "HIDDevice" and then
// written and read without it, under its own lock, so that a device that
// takes nothing keeps nobody else waiting. Appends the device's answer as
// "buffer" when it gave one.
void WriteHid(ConnectionSlot* slot, const cJSON* request, const char* sn, JsonBuilder& reply,
              Outcome* outcome) {
  CHidDevice* device = UseListedHidDevice(sn);
  if (device == nullptr) device = OpenHidDeviceInUse(slot, request);
  uint8_t decoded[kPayloadDecodeRoom];
  const int count = device != nullptr ? DecodePayload(request, decoded) : -1;
  if (count < 0) {
    Fail(outcome, kCouldNotWrite);
    if (device != nullptr) EndHidDeviceUse(device);
    return;
  }
  std::unique_lock<std::mutex> io(device->io);
  int r = CuttableHidWrite(device, decoded, static_cast<uint32_t>(count));
  if (r == kHidDeviceNotConnected) {
    // Unplugged since it was opened: drop it and try once with a fresh open.
    io.unlock();
    UnlistHidDevice(device);
    EndHidDeviceUse(device);
    device = OpenHidDeviceInUse(slot, request);
    if (device == nullptr) {
      outcome->result = kHidDeviceNotConnected;
      return;
    }
    io = std::unique_lock<std::mutex>(device->io);
    r = CuttableHidWrite(device, decoded, static_cast<uint32_t>(count));
  }
  if (r <= 0) {
    outcome->result = r;
  } else {
    uint8_t answer[kHidAnswerBytes];
    const int got = HidReadTimeout(device->device, answer, sizeof answer, kHidAnswerMillis);
    outcome->result = got;
    if (got > 0) {
      char piece[kBufferPieceSize];
      static constexpr char kHead[] = "\"buffer\":\"";
      std::memcpy(piece, kHead, sizeof kHead - 1);
      UrlEncode(piece + sizeof kHead - 1, static_cast<uint32_t>(sizeof piece - (sizeof kHead - 1) - 2), answer,
                static_cast<uint32_t>(got), false);
      std::strcat(piece, "\",");
      reply.Append(piece);
    }
  }
  io.unlock();
  EndHidDeviceUse(device);
}

// Steps of a request after "op" has been appended: the operation and the
// members that echo it.
void RunOperation(ConnectionSlot* slot, const cJSON* request, const char* op, char* text, Outcome* outcome) {
  if (CompareNoCase(op, "getGameDevices") == 0) {
    GameDevicesJson(text);
    return;
  }
  if (CompareNoCase(op, "getGameDeviceState") == 0) {
    uint32_t index = 0;
    if (ControllerIndex(request, &index)) GameDeviceStateJson(index, text);
    return;
  }
  // The game writers append to the text itself; the builder picks up from
  // wherever the text ends.
  JsonBuilder reply(text, kWsReplySize, kReplyTail);
  const char* port = TextMember(request, "port");
  const char* sn = TextMember(request, "sn");
  const char* key = TextMember(request, "key");
  const char* bar = TextMember(request, "bar");
  if (sn == nullptr) {
    Fail(outcome, kNoSerialNumber);
    return;
  }
  if (bar != nullptr) AppendTextMember(reply, "bar", bar);
  if (!ConsoleOperation(op, slot, request, sn, port, outcome) && CompareNoCase(op, "writeHID") == 0) {
    WriteHid(slot, request, sn, reply, outcome);
  }
  AppendTextMember(reply, "port", port != nullptr ? port : "SEREMU");
  AppendTextMember(reply, "serial_number", sn);
  if (key != nullptr) AppendTextMember(reply, "key", key);
}

}  // namespace

DataNode* OpenConsole(ConnectionSlot* slot, const cJSON* request) {
  const char* sn = TextMember(request, "sn");
  if (sn == nullptr || std::strlen(sn) > kMaxConsoleSerial) return nullptr;
  // A close of the same console may still be releasing its device (serial
  // ports open exclusively): its end is waited for, briefly.
  WaitForClosingConsoles(sn, TextMember(request, "port"), kClosingWaitMillis);
  CConsoleOperation* console = nullptr;
  if (Member(request, "port") != nullptr) {
    console = new (std::nothrow) CSerialConsole;
  } else {
    console = new (std::nothrow) CSeremuConsole;
  }
  if (console == nullptr) return nullptr;
  if (!console->Open(request)) {
    delete console;
    return nullptr;
  }
  Semaphore* lock = &OperationHandler().lock;
  ObtainSemaphore(lock);
  // Another request may have opened the same console meanwhile: that one
  // stays, this one goes.
  DataNode* node = FindConsole(sn, TextMember(request, "port"));
  if (node != nullptr) {
    console->Close();
    delete console;
  } else {
    node = ListConsole(console, sn, slot);
    if (node == nullptr) {
      console->Close();
      delete console;
    }
  }
  ReleaseSemaphore(lock);
  return node;
}

int CloseConsole(DataNode* node) {
  Semaphore* lock = &OperationHandler().lock;
  ObtainSemaphore(lock);
  CConsoleOperation* console = DetachConsole(node);
  ReleaseSemaphore(lock);
  return console != nullptr ? CloseUnlistedConsole(console) : 0;
}

CHidDevice* OpenHidDevice(ConnectionSlot* slot, const cJSON* request) {
  CHidDevice* device = OpenHidDeviceInUse(slot, request);
  if (device != nullptr) EndHidDeviceUse(device);
  return device;
}

void CloseAllConsoles() {
  OperationHandlerRecord& record = OperationHandler();
  std::vector<CConsoleOperation*> closing;
  ObtainSemaphore(&record.lock);
  while (!IsListEmpty(&record.list.list)) {
    if (CConsoleOperation* console = DetachConsole(static_cast<DataNode*>(FirstNode(&record.list.list)))) {
      closing.push_back(console);
    }
  }
  ReleaseSemaphore(&record.lock);
  // A console with a write under way is closed once that write is done.
  for (CConsoleOperation* console : closing) CloseUnlistedConsole(console);
}

uint32_t AnswerWsRequest(ConnectionSlot* slot, const char* data, size_t length, char* reply) {
  std::strcpy(reply, "{");
  Outcome outcome;
  if (data != nullptr && length != 0) {
    cJSON* request = cJSON_ParseWithLengthOpts(data, length, nullptr, 0);
    const char* op = TextMember(request, "op");
    if (op == nullptr) {
      Fail(&outcome, kNoOperation);
    } else {
      JsonBuilder head(reply, kWsReplySize, kReplyTail);
      AppendTextMember(head, "op", op);
      RunOperation(slot, request, op, reply, &outcome);
    }
    cJSON_Delete(request);
    JsonBuilder tail(reply, kWsReplySize, 0);
    tail.Format("\"result\":%d", outcome.result);
    if (outcome.error != nullptr) tail.Format(",\"errors\":\"%s\"", outcome.error);
  }
  JsonBuilder end(reply, kWsReplySize, 0);
  end.Append("}");
  return end.Length();
}

const char* FrameKindWord(int opcode, char* out) {
  switch (opcode & 0x0F) {
    case 0: return "continuation";
    case 2: return "binary";
    case 9: return "ping";
    case 10: return "pong";
    default:
      std::snprintf(out, 16, "unknown(%1xh)", static_cast<unsigned>(opcode & 0x0F));
      return out;
  }
}
