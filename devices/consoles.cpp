#include "devices/consoles.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Exec/memory.h"
#include "Exec/json_text.h"
#include "platform/thread.h"

namespace {

std::atomic<ConsoleFrameSink> g_sink{nullptr};
std::atomic<ClientRoomCheck> g_room{nullptr};

// The most a frame may hold, its terminating zero included.
constexpr size_t kFrameCapacity = 4224;
// One output report: the report id and at most 127 data bytes.
constexpr uint32_t kReportCapacity = 128;
// The longest wait between two passes.
constexpr uint32_t kPassMillis = 100;
constexpr uint32_t kStopWaitMillis = 5000;

[[maybe_unused]] const bool g_operationHandlerCreated =
    (InitOperationHandler(), std::atexit(StopOperationHandler), true);

std::atomic<bool> g_stopped{false};

// Consoles taken out of the list whose devices are not yet released.
struct ClosingConsoles {
  std::mutex lock;
  std::condition_variable released;
  std::vector<CConsoleOperation*> consoles;  // guards: lock
};

ClosingConsoles& Closing() {
  // Never destroyed: a write may still close its console while the process exits.
  static ClosingConsoles* closing = new ClosingConsoles;
  return *closing;
}

// Closes and destroys a console that is no longer listed and no longer
// used; it stops counting as closing once its device is released.
int FinishConsole(CConsoleOperation* console) {
  const int result = console->Close();
  ClosingConsoles& closing = Closing();
  {
    std::lock_guard<std::mutex> hold(closing.lock);
    std::erase(closing.consoles, console);
  }
  closing.released.notify_all();
  delete console;
  return result;
}

// Whether an open of (serial, port) would meet the console, as FindConsole
// matches a listed one.
bool OpenWouldMeet(const CConsoleOperation* console, const char* serial, const char* port) {
  if (port == nullptr || std::strcmp(port, "SEREMU") == 0) {
    return console->serialNumber.text != nullptr && CompareNoCase(console->serialNumber.text, serial) == 0;
  }
  return std::strcmp(console->port, port) == 0;
}

const char* TextMember(const cJSON* request, const char* name) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(request, name);
  return cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring : nullptr;
}

CConsoleOperation* ConsoleOf(Node* node) {
  return static_cast<CConsoleOperation*>(static_cast<DataNode*>(node)->data);
}

// Unlinks and frees the node; its console is closed and destroyed now, or,
// while a write uses it, by that write once it is done.
void CloseAndFreeNode(DataNode* node) {
  CConsoleOperation* console = DetachConsole(node);
  if (console != nullptr && console->use.GiveUp()) FinishConsole(console);
}

// One pass (see OperationHandlerPass). With `next`, also collects what the
// thread waits on until the next pass: the consoles whose clients have room.
// A console held back for its client is left out, so that its waiting input
// does not end every wait; the client's queue wakes the thread once it has
// room again.
void RunPass(std::vector<plat::WaitHandle>* next) {
  OperationHandlerRecord& record = OperationHandler();
  ObtainSemaphore(&record.lock);
  for (Node* n = FirstNode(&record.list.list); n->successor != nullptr; n = n->successor) {
    CConsoleOperation* console = ConsoleOf(n);
    if (console == nullptr || !ClientHasRoom(console->client)) continue;
    if (console->Process() < 0) {
      CloseAndFreeNode(static_cast<DataNode*>(n));
      break;
    }
  }
  if (next != nullptr) {
    for (Node* n = FirstNode(&record.list.list); n->successor != nullptr; n = n->successor) {
      CConsoleOperation* console = ConsoleOf(n);
      if (console != nullptr && ClientHasRoom(console->client)) next->push_back(console->ReadWaitHandle());
    }
  }
  ReleaseSemaphore(&record.lock);
}

// Passes run as soon as a console has input, the list changes or a client
// has room again, and at the latest 100 ms after the previous one (consoles
// that cannot be waited on are looked at then).
uint32_t OperationHandlerThread(void* argument) {
  auto* record = static_cast<OperationHandlerRecord*>(argument);
  std::vector<plat::WaitHandle> handles;
  while (record->state.load() == 1) {
    handles.clear();
    handles.push_back(record->wake.Handle());
    // Cleared before the pass looks at the list: a wake-up during the pass
    // ends the next wait at once.
    record->wake.Clear();
    RunPass(&handles);
    if (record->state.load() != 1) break;
    plat::WaitForReadable(handles.data(), handles.size(), kPassMillis);
  }
  record->state.store(2);
  return 0;
}

}  // namespace

CConsoleOperation::CConsoleOperation() = default;

CConsoleOperation::~CConsoleOperation() { FreeString(&serialNumber); }

bool CSerialConsole::Open(const cJSON* request) {
  const char* name = TextMember(request, "port");
  if (name == nullptr || std::strlen(name) >= sizeof port) return false;
  std::strcpy(port, name);
  return serial_.Open(port, 115200);
}

int CSerialConsole::Close() {
  if (!serial_.IsOpen()) return 0;
  serial_.Close();
  return 1;
}

int CSerialConsole::Write(const uint8_t* data, uint32_t count) {
  return static_cast<int>(std::min<uint32_t>(serial_.Write(data, count), INT_MAX));
}

int CSerialConsole::Available() {
  const uint32_t waiting = serial_.Available();
  return waiting == 0xFFFFFFFFu ? -1 : static_cast<int>(std::min<uint32_t>(waiting, INT_MAX));
}

int CSerialConsole::Read(uint8_t* buffer, uint32_t count) {
  return static_cast<int>(std::min<uint32_t>(serial_.Read(buffer, count), INT_MAX));
}

int CSerialConsole::Process() {
  int waiting = Available();
  if (waiting <= 0) return waiting;
  // Reads only what is waiting, so that no read waits; the system hands out
  // a few KiB at a time, so it asks again until nothing waits or the wake's
  // share is read. A failure seen after some data ends the console in the
  // next pass.
  uint8_t buffer[kConsoleReadPerWake];
  uint32_t total = 0;
  while (waiting > 0 && total < sizeof buffer) {
    const uint32_t want = std::min<uint32_t>(static_cast<uint32_t>(waiting), sizeof buffer - total);
    const int got = Read(buffer + total, want);
    if (got <= 0) break;
    total += static_cast<uint32_t>(got);
    waiting = Available();
  }
  SendConsoleData(this, buffer, total);
  return static_cast<int>(total);
}

bool CSeremuConsole::Open(const cJSON* request) {
  const char* serial = TextMember(request, "sn");
  if (serial == nullptr) return false;
  BoardHidInterface found;
  if (!EnumBoardHid(serial, nullptr, &found) || !found.device) return false;
  board = std::move(found);
  std::strcpy(port, "SEREMU");
  return true;
}

int CSeremuConsole::Close() {
  if (!board.device) return 0;
  board.device.reset();
  return 1;
}

int CSeremuConsole::Write(const uint8_t* data, uint32_t count) {
  if (!board.device) return -1;
  // Data longer than one report goes as several, in order.
  uint32_t done = 0;
  do {
    const uint32_t part = std::min(count - done, kReportCapacity - 1);
    uint8_t report[kReportCapacity];
    report[0] = 0;
    if (part != 0) std::memcpy(report + 1, data + done, part);
    if (OverlappedWrite(board.device.get(), report, part + 1) != 0) return -1;
    done += part;
  } while (done < count);
  return 0;
}

int CSeremuConsole::Available() { return 0; }

int CSeremuConsole::Read(uint8_t* buffer, uint32_t count) {
  return OverlappedRead(board.device.get(), buffer, count);
}

int CSeremuConsole::Process() {
  if (!board.device) return -1;
  uint8_t data[kConsoleReadPerWake];
  uint32_t used = 0;
  bool failed = false;
  // The report id comes first, then the board's data up to the first zero.
  uint8_t report[1 + kConsoleFrameData];
  for (uint32_t reports = 0; reports < kSeremuReportsPerWake && used + sizeof report <= sizeof data; reports++) {
    const int32_t got = board.device->Read(report, sizeof report, 0);
    if (got < 0) failed = true;
    if (got <= 0) break;
    const uint8_t* start = report + 1;
    size_t length = static_cast<size_t>(got) - 1;
    if (const void* zero = std::memchr(start, 0, length)) length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - start);
    std::memcpy(data + used, start, length);
    used += static_cast<uint32_t>(length);
  }
  SendConsoleData(this, data, used);
  return failed ? -1 : static_cast<int>(used);
}

plat::WaitHandle CSeremuConsole::ReadWaitHandle() const {
  return board.device ? board.device->ReadHandle() : plat::kNoWaitHandle;
}

void CSeremuConsole::CancelWrites() {
  if (board.device) board.device->CancelWrites();
}

void SetConsoleFrameSink(ConsoleFrameSink sink, ClientRoomCheck room) {
  g_room.store(room);
  g_sink.store(sink);
}

bool SendClientFrame(ConnectionSlot* slot, const char* text, size_t length) {
  ConsoleFrameSink sink = g_sink.load();
  return sink != nullptr && sink(slot, text, length);
}

bool ClientHasRoom(ConnectionSlot* slot) {
  ClientRoomCheck room = g_room.load();
  return slot == nullptr || room == nullptr || room(slot);
}

void WakeOperationHandler() { OperationHandler().wake.Set(); }

void SendConsoleData(CConsoleOperation* console, const uint8_t* data, uint32_t count) {
  ConsoleFrameSink sink = g_sink.load();
  if (sink == nullptr || console->client == nullptr || count == 0) return;
  char serial[256];
  char port[sizeof console->port * 6];
  const char* sn = console->serialNumber.text != nullptr ? console->serialNumber.text : "";
  JsonEscape(serial, sizeof serial, sn, static_cast<uint32_t>(std::strlen(sn)), nullptr);
  JsonEscape(port, sizeof port, console->port, static_cast<uint32_t>(strnlen(console->port, sizeof console->port)), nullptr);
  static constexpr char kClosing[] = "\"}";
  char frame[kFrameCapacity];
  // The header is written with room for the widest count a frame can carry;
  // the data then takes the room left before the closing characters.
  const int header_room =
      std::snprintf(nullptr, 0, "{\"result\":%u,\"serial_number\":\"%s\",\"port\":\"%s\", \"buffer\":\"",
                    kConsoleFrameData, serial, port);
  if (header_room < 0 || static_cast<size_t>(header_room) + sizeof kClosing + 3 > sizeof frame) return;
  const size_t data_room = sizeof frame - static_cast<size_t>(header_room) - (sizeof kClosing - 1);
  // UrlEncode stops once fewer than four bytes of its room are left, so a
  // whole frame's data, every byte encoded, needs that much beyond it.
  char encoded[3 * kConsoleFrameData + 4 + 1];
  for (uint32_t done = 0; done < count;) {
    const uint32_t part = std::min(count - done, kConsoleFrameData);
    const int32_t used = UrlEncode(encoded, static_cast<uint32_t>(std::min(data_room, sizeof encoded)),
                                   data + done, part, false);
    if (used <= 0) return;
    const int length = std::snprintf(frame, sizeof frame,
                                     "{\"result\":%d,\"serial_number\":\"%s\",\"port\":\"%s\", \"buffer\":\"%s%s",
                                     static_cast<int>(used), serial, port, encoded, kClosing);
    // A client that takes no frame (its slot is not ready) takes none of
    // the rest either.
    if (length > 0 && static_cast<size_t>(length) < sizeof frame &&
        !sink(console->client, frame, static_cast<size_t>(length))) {
      return;
    }
    done += static_cast<uint32_t>(used);
  }
}

OperationHandlerRecord& OperationHandler() {
  // Never destroyed: a pass that outlives the exit wait still finds it.
  static OperationHandlerRecord* record = new OperationHandlerRecord();
  return *record;
}

void InitOperationHandler() {
  OperationHandlerRecord& record = OperationHandler();
  record.state.store(1);
  InitSemaphore(&record.lock, "Console");
}

bool StartOperationHandler() {
  OperationHandlerRecord& record = OperationHandler();
  int error = 0;
  record.thread = plat::StartThread(OperationHandlerThread, &record, 0, &error);
  return record.thread != nullptr;
}

void StopOperationHandler() {
  if (g_stopped.exchange(true)) return;
  OperationHandlerRecord& record = OperationHandler();
  record.state.store(0);
  record.wake.Set();
  if (record.thread != nullptr) {
    if (!plat::WaitThread(record.thread, kStopWaitMillis)) return;  // a pass may still run
    plat::CloseThread(record.thread);
    record.thread = nullptr;
  }
  record.state.store(2);
  DeleteSemaphore(&record.lock);
  FreeOperationList();
}

DataNode* ListConsole(CConsoleOperation* console, const char* serial, ConnectionSlot* client) {
  OperationHandlerRecord& record = OperationHandler();
  ObtainSemaphore(&record.lock);
  DataNode* node = record.list.AddTailNew();
  if (node != nullptr) {
    SetString(&console->serialNumber, serial);
    console->client = client;
    node->priority = static_cast<int16_t>(node->priority | kDataNodeOwner);
    node->data = console;
    node->name = console->serialNumber.text;
  }
  ReleaseSemaphore(&record.lock);
  if (node != nullptr) WakeOperationHandler();
  return node;
}

DataNode* FindConsole(const char* serial, const char* port) {
  MinList* list = &OperationHandler().list.list;
  if (port == nullptr || std::strcmp(port, "SEREMU") == 0) return static_cast<DataNode*>(FindName(list, serial));
  for (Node* n = FirstNode(list); n->successor != nullptr; n = n->successor) {
    CConsoleOperation* console = ConsoleOf(n);
    if (console != nullptr && std::strcmp(console->port, port) == 0) return static_cast<DataNode*>(n);
  }
  return nullptr;
}

CConsoleOperation* DetachConsole(DataNode* node) {
  Remove(node);
  // The thread may be waiting on the console's device.
  WakeOperationHandler();
  CConsoleOperation* console = (node->priority & kDataNodeOwner) != 0 ? ConsoleOf(node) : nullptr;
  node->data = nullptr;
  node->name = nullptr;
  FreeByRule(node);
  if (console != nullptr) {
    ClosingConsoles& closing = Closing();
    std::lock_guard<std::mutex> hold(closing.lock);
    closing.consoles.push_back(console);
  }
  return console;
}

int WriteConsoleReleasing(CConsoleOperation* console, const uint8_t* data, uint32_t count) {
  console->use.Begin();
  ReleaseSemaphore(&OperationHandler().lock);
  int result;
  {
    std::lock_guard<std::mutex> one(console->writing);
    CuttableWrite cut([](void* c) { static_cast<CConsoleOperation*>(c)->CancelWrites(); }, console);
    result = console->Write(data, count);
  }
  if (console->use.End()) FinishConsole(console);
  return result;
}

int CloseUnlistedConsole(CConsoleOperation* console) {
  console->use.WaitUnused();
  return FinishConsole(console);
}

bool WaitForClosingConsoles(const char* serial, const char* port, uint32_t timeout_ms) {
  ClosingConsoles& closing = Closing();
  std::unique_lock<std::mutex> hold(closing.lock);
  return closing.released.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] {
    return std::none_of(closing.consoles.begin(), closing.consoles.end(),
                        [&](const CConsoleOperation* c) { return OpenWouldMeet(c, serial, port); });
  });
}

void FreeOperationList() {
  OperationHandlerRecord& record = OperationHandler();
  ObtainSemaphore(&record.lock);
  while (!IsListEmpty(&record.list.list)) CloseAndFreeNode(static_cast<DataNode*>(LastNode(&record.list.list)));
  ReleaseSemaphore(&record.lock);
}

void OperationHandlerPass() { RunPass(nullptr); }
