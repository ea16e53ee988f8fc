// HID devices that the page writes to: opening one by its usage and serial
// number, writing output reports to it, and the list of the devices the page
// has opened.
//
// The list is guarded by the semaphore "HIDDevice" (made before the program
// starts, without instance prefix). Everyone who uses the list holds
// "HIDDevice" while doing so. A write to a device waits on the device, so it
// runs without "HIDDevice": it takes the device for its own (`use`, begun
// under "HIDDevice") and writes and reads it under the device's own `io`
// lock, one such exchange at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Exec/lists.h"
#include "Exec/semaphore.h"
#include "devices/command_output.h"
#include "devices/device_use.h"
#include "platform/hid_device.h"

struct ConnectionSlot;
struct cJSON;

namespace plat {
struct ThreadObject;
}

// One open HID interface with what writing to it needs.
struct HidHandle {
  HidHandle() = default;
  ~HidHandle();  // frees the write buffer; destroying `device` closes it
  HidHandle(const HidHandle&) = delete;
  HidHandle& operator=(const HidHandle&) = delete;

  std::unique_ptr<plat::HidDevice> device;
  // Bytes of one output report of the interface, the report id included; 0
  // when the interface declares none.
  uint16_t outputReportLength = 0;
  uint8_t* writeBuffer = nullptr;  // made on the first short write, of the report length
  const char* error = nullptr;     // the text of the last failure, NULL after a good write
};

// HidWriteReport's result for a device that has gone (unplugged after it
// was opened).
constexpr int kHidDeviceNotConnected = -1167;

// Opens the first HID interface (top-level collection) whose vendor and
// product id equal the given ones (0 matches any), whose usage page and
// usage equal the given ones, and whose serial number equals `serial`
// exactly (UTF-8; NULL matches any, text that is not valid UTF-8 matches
// none). NULL when none matches or the matching one cannot be opened.
HidHandle* HidOpenMatching(uint16_t vendor, uint16_t product, uint16_t usage_page, uint16_t usage,
                           const char* serial);
// The reason the calling thread's last HidOpenMatching found nothing.
const char* HidOpenError();

// Writes one output report, the report id first: data shorter than the
// interface's output report is completed with zeros, longer data is cut to
// it. Returns the bytes written; -1 for no data ("Zero buffer/length"), a
// failed write, or a report the device did not take within kHidWriteMillis
// ("hid_write/WaitForSingleObject"); kHidDeviceNotConnected when the device
// has gone.
int HidWriteReport(HidHandle* device, const uint8_t* data, size_t length);

// Waits up to `milliseconds` for one input report and copies up to `length`
// bytes of it: the report id first only when the interface numbers its
// reports. Returns the bytes copied, 0 when none came in time, -1 when the
// device failed.
int HidReadTimeout(HidHandle* device, uint8_t* buffer, size_t length, uint32_t milliseconds);

// Closes the interface and frees the handle; NULL is ignored.
void HidClose(HidHandle* device);

// One HID device opened by the page.
class CHidDevice {
 public:
  CHidDevice() = default;  // no device, empty ring, no client
  // Closes nothing: callers Close first.
  ~CHidDevice() = default;
  CHidDevice(const CHidDevice&) = delete;
  CHidDevice& operator=(const CHidDevice&) = delete;

  // Reads "sn" (a text of at most 127 characters), "usage_page" (default 1),
  // "usage" (default 4) and "report_id" (its low 8 bits, default 0) and opens
  // the interface of any vendor with that usage and serial number. False when
  // "sn" is missing or too long, or no interface matches.
  bool Open(const cJSON* request);
  // 0 when no device is open; otherwise closes it and gives 1.
  int Close();
  // 0 when no device is open. With a report id other than 0, sends the id and
  // at most 63 data bytes behind it; with report id 0, the data unchanged.
  // Returns HidWriteReport's result.
  int Write(const uint8_t* data, uint32_t count);
  // Any thread, while the device is open: a write waiting on it gives up at
  // once, and so does every later one. For a program that is closing.
  void CancelWrites();
  // Reads one input report (waiting up to 100 ms) and sends it to the client
  // when the client is ready. Returns the read's result: 0 with no device or
  // nothing read, negative when the device failed.
  int Pump();

  HidHandle* device = nullptr;  // NULL while closed
  ByteRing ring;                // kept with the record; nothing reads or writes it
  ConnectionSlot* client = nullptr;  // the slot of the client that opened the device
  char name[128] = {};               // "HID"
  char serial[128] = {};             // the request's "sn"; also the list node's name
  uint16_t usagePage = 1;
  uint16_t usage = 4;
  uint8_t reportId = 0;  // put in front of written data; 0 for none
  DeviceUse use;         // threads that use the device without "HIDDevice"
  std::mutex io;         // held across one write and the read of its answer
};

// Frees the record (and its ring). Neither closes the device nor unlists it.
void DeleteHidDevice(CHidDevice* device);

struct HidDeviceListRecord {
  DataList list;  // one node per device; the node owns it and is named by its serial number
  plat::ThreadObject* thread = nullptr;  // the pump thread, NULL while none was started
  std::atomic<uint32_t> state{1};        // 1 run, 0 stop requested, 2 the pump has ended
  Semaphore lock;                        // "HIDDevice"
};

// The one record, made (with its semaphore) before the program starts and
// kept until the process ends.
HidDeviceListRecord& HidDeviceList();

// Empty list, state 1, the semaphore "HIDDevice" (without instance prefix).
void InitHidDeviceList();

// Appends the device in a node that owns it, named by its serial number,
// with `client` as its client; under "HIDDevice". NULL when memory runs out
// (the device is then not listed and still the caller's).
DataNode* ListHidDevice(CHidDevice* device, ConnectionSlot* client);
// The node or device of the first listed device whose serial number equals
// `serial` (ASCII letters without regard to case); NULL when there is none.
// The caller holds "HIDDevice".
DataNode* FindHidDeviceNode(const char* serial);
CHidDevice* FindHidDevice(const char* serial);
// Unlinks and frees the node; the device it owns is closed and deleted now,
// or, while a thread uses it, when that use ends. The caller holds
// "HIDDevice".
void RemoveHidDeviceNode(DataNode* node);

// The first listed device of the serial number (as FindHidDevice), taken
// for use without "HIDDevice"; NULL when none is listed. Takes "HIDDevice".
CHidDevice* UseListedHidDevice(const char* serial);
// Lists a newly opened device as ListHidDevice does and takes it for use;
// when a device of the same serial number was listed meanwhile, that one is
// taken instead and the new one closed and deleted. NULL when memory runs
// out (the new device is then closed and deleted). Takes "HIDDevice".
CHidDevice* ListHidDeviceInUse(CHidDevice* device, ConnectionSlot* client);
// Ends a use; a device taken out of the list meanwhile is closed and
// deleted by the last use.
void EndHidDeviceUse(CHidDevice* device);
// Takes a device that is in use out of the list (when it is still listed);
// it goes when its last use ends. Takes "HIDDevice".
void UnlistHidDevice(CHidDevice* device);
// Closes, deletes and unlists every device, from the tail.
void FreeHidDeviceList();

// The pump thread (started by nobody yet; its argument is the record): while
// the state is 1, pumps every listed device under "HIDDevice", removing one
// that fails, then sleeps 100 ms. Sets the state to 2 when it ends.
uint32_t HidPumpThread(void* record);
// One pass of the pump over the list. Takes "HIDDevice".
void HidPumpPass();

// The exit hook: asks the pump to stop and, when it was started, waits up to
// 5 s for it; then deletes "HIDDevice" and frees the list. When the pump has
// not ended, the list is left as it is. Later calls do nothing.
void StopHidPump();
