// Consoles: a board that the page opened, connected to the page's WebSocket
// connection. What the page writes goes to the board; what the board sends
// comes back to the page as JSON text frames.
//
// Open consoles stand in one list, guarded by the semaphore "Console". The
// "Operation handler" thread waits until a console has input (at most
// 100 ms), lets each console move its incoming data on and removes a console
// that has failed. Everyone who uses the list or a console in it holds
// "Console" while doing so, except a write to the board: a board that takes
// nothing makes its writes wait, so they run without "Console" (the console
// kept alive by its `use`, one write at a time by its `writing` lock) while
// the Operation handler goes on reading it and other clients go on with
// theirs. Frames are built while "Console" is held and handed to the
// client's outgoing queue, which sends them without it; while a client's
// queue is full, its consoles are not read, so the board is held back rather
// than its data dropped.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "Exec/exec_string.h"
#include "Exec/lists.h"
#include "Exec/semaphore.h"
#include "devices/command_output.h"
#include "devices/device_use.h"
#include "devices/port_enumeration.h"
#include "devices/serial_port.h"
#include "platform/readiness.h"

struct ConnectionSlot;
struct cJSON;

namespace plat {
struct ThreadObject;
}

class CConsoleOperation {
 public:
  CConsoleOperation();  // empty serial number, empty ring, no client
  // Releases the serial-number text; does not close the device.
  virtual ~CConsoleOperation();
  CConsoleOperation(const CConsoleOperation&) = delete;
  CConsoleOperation& operator=(const CConsoleOperation&) = delete;

  virtual bool Open(const cJSON* request) = 0;
  virtual int Close() = 0;
  virtual int Write(const uint8_t* data, uint32_t count) = 0;
  // Bytes waiting, -1 when the device has failed.
  virtual int Available() = 0;
  virtual int Read(uint8_t* buffer, uint32_t count) = 0;
  // Moves incoming data on, without waiting for more: 0 or more to go on,
  // negative when the console has finished.
  virtual int Process() = 0;
  // What to wait on for the console's input.
  virtual plat::WaitHandle ReadWaitHandle() const = 0;
  // Any thread, while the console is open: a write waiting on the board
  // gives up at once, and so does every later one. For a program that is
  // closing.
  virtual void CancelWrites() = 0;

  ExecString serialNumber = {nullptr, 0};  // the request's "sn"; also the list node's name
  ByteRing ring;
  ConnectionSlot* client = nullptr;  // the slot of the client that opened the console
  char port[32] = {};                // COM port name, or "SEREMU"
  DeviceUse use;                     // writes under way without "Console"
  std::mutex writing;                // held by the one write under way
};

// Writes to a listed console without holding "Console", which the caller
// holds and this releases at once: the write waits on the board for as long
// as the board needs (or until CloseDeviceWrites cuts it short), holding up
// no other request and no pass. Returns the console's Write result. A
// console taken out of the list meanwhile is closed and destroyed once the
// write is done.
int WriteConsoleReleasing(CConsoleOperation* console, const uint8_t* data, uint32_t count);
// Closes and destroys a console that is no longer listed, once no write
// uses it any more. Called without "Console": the wait lasts as long as the
// board keeps a write waiting. Returns the console's Close result once the
// device is released.
int CloseUnlistedConsole(CConsoleOperation* console);
// Waits, for at most `timeout_ms`, until no console that an open of
// (`serial`, `port`) would meet is still closing: one taken out of the list
// whose device is not yet released (its close waits for a write). The
// consoles are matched as FindConsole matches them. True when none is left.
// Called without "Console".
bool WaitForClosingConsoles(const char* serial, const char* port, uint32_t timeout_ms);

class CSerialConsole : public CConsoleOperation {
 public:
  // "port" (a text of at most 31 characters), opened at 115200 baud.
  bool Open(const cJSON* request) override;
  int Close() override;
  int Write(const uint8_t* data, uint32_t count) override;
  int Available() override;
  int Read(uint8_t* buffer, uint32_t count) override;
  // Sends what is waiting (up to kConsoleReadPerWake bytes) to the client,
  // in frames of at most 1,024 bytes.
  int Process() override;
  plat::WaitHandle ReadWaitHandle() const override { return serial_.ReadWaitHandle(); }
  void CancelWrites() override { serial_.CancelWrites(); }

 private:
  CSerialPort serial_;
};

// A board's HID serial-emulation interface (port text "SEREMU").
class CSeremuConsole : public CConsoleOperation {
 public:
  // The interface of the board whose serial number is "sn".
  bool Open(const cJSON* request) override;
  // 1 when the interface was open and is now closed, 0 when it was not open.
  int Close() override;
  // Sends the data as output reports of report id 0 and at most 127 data
  // bytes each: 0 when every report went, -1 otherwise.
  int Write(const uint8_t* data, uint32_t count) override;
  int Available() override;  // always 0
  // Reads one report, waiting up to 200 ms for it.
  int Read(uint8_t* buffer, uint32_t count) override;
  // Reads every report that waits (up to kSeremuReportsPerWake), without
  // waiting, and sends the data of each, the bytes before its first zero (a
  // board pads its reports with zeros), to the client in frames of at most
  // 1,024 bytes. The bytes sent, or -1 when the interface has failed (what
  // was read before is still sent).
  int Process() override;
  plat::WaitHandle ReadWaitHandle() const override;
  void CancelWrites() override;

  // The interface with its USB vendor and product id; no device until Open
  // succeeds.
  BoardHidInterface board;
};

// The most data bytes one console frame carries.
constexpr uint32_t kConsoleFrameData = 1024;
// The most one console reads per wake-up, so that a busy board neither
// starves the others nor holds "Console" for long.
constexpr uint32_t kConsoleReadPerWake = 16384;
// The most reports a SEREMU console reads per wake-up: as many as the
// kernel keeps for one reader.
constexpr uint32_t kSeremuReportsPerWake = 64;

// Hands one text frame to a slot's client: queued for sending when the slot
// holds a ready connection (true), dropped otherwise. Never waits for the
// client. Installed by the web server.
using ConsoleFrameSink = bool (*)(ConnectionSlot* slot, const char* text, size_t length);
// True when the slot's client can take more frames now; a slot without a
// ready connection always can (its frames are dropped).
using ClientRoomCheck = bool (*)(ConnectionSlot* slot);
// Without a room check every client always has room.
void SetConsoleFrameSink(ConsoleFrameSink sink, ClientRoomCheck room = nullptr);
// Hands one text frame to the installed sink: false when none is installed
// or the slot was not ready.
bool SendClientFrame(ConnectionSlot* slot, const char* text, size_t length);
// Whether the client can take more frames (see ClientRoomCheck); a console
// without a client always can.
bool ClientHasRoom(ConnectionSlot* slot);
// Asks the Operation handler to look at its consoles again at once: the
// list changed, or a client that had no room has room again.
void WakeOperationHandler();

// Sends `count` bytes of the console's input to its client as frames
// {"result":n,"serial_number":"...","port":"...", "buffer":"<percent-encoded>"}
// of at most 1,024 bytes each. Frames that cannot be delivered are dropped.
void SendConsoleData(CConsoleOperation* console, const uint8_t* data, uint32_t count);

struct OperationHandlerRecord {
  DataList list;  // one node per console; the node owns it and is named by its serial number
  plat::ThreadObject* thread = nullptr;
  std::atomic<uint32_t> state{1};  // 1 run, 0 stop requested, 2 the thread has ended
  Semaphore lock;                  // "Console"
  plat::WakeEvent wake;            // ends the thread's wait early
};

// The one record, made (with its semaphore) before the program starts and
// kept until the process ends.
OperationHandlerRecord& OperationHandler();

// Empty list, state 1, the semaphore "Console" (without instance prefix).
void InitOperationHandler();
// Starts the "Operation handler" thread; false when it cannot be started.
bool StartOperationHandler();
// Asks the thread to stop and waits up to 5 s for it; then deletes "Console"
// and frees the list, closing every console. When the thread has not ended,
// the list is left as it is. Later calls do nothing.
void StopOperationHandler();

// Appends the console in a node that owns it, named by `serial`, with
// `client` as its client; under "Console". NULL when memory runs out (the
// console is then not listed and still the caller's).
DataNode* ListConsole(CConsoleOperation* console, const char* serial, ConnectionSlot* client);
// The console of a serial number (no port, or port "SEREMU"; letters without
// regard to case) or else of the exact port text. The caller holds "Console".
DataNode* FindConsole(const char* serial, const char* port);
// Unlinks the node and frees it; the console it owned, if any, is now the
// caller's to close (NULL for a node that owned none), and counts as closing
// (see WaitForClosingConsoles) until CloseUnlistedConsole or the last write
// using it has closed it. The caller holds "Console".
CConsoleOperation* DetachConsole(DataNode* node);
// Closes, destroys and unlists every console, from the tail (a console with
// a write under way goes once the write is done).
void FreeOperationList();

// One pass of the thread: Process on each console whose client has room, in
// list order, removing the first that finishes (at most one per pass). Takes
// "Console".
void OperationHandlerPass();
