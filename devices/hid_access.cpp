/*
 * Opens USB HID interfaces by vendor, product, usage and serial, writes exactly one output report
 * per call and reads input reports with the platform's leading id byte dropped when it is 0.
 * CHidDevice wraps such a handle for a client: Open takes a JSON request, Write prepends its
 * report id, and Pump turns each received report into a JSON frame for the client. Devices are
 * kept in one list keyed by serial and guarded by the "HIDDevice" semaphore. A use count on each
 * device decides whether the last user or the one unlisting it closes and deletes it.
 * HidPumpThread runs HidPumpPass every 100 ms while the record's state is 1, and StopHidPump sets
 * it to 0, waits, then frees the list.
 */
#include "devices/hid_access.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "Exec/exec_string.h"
#include "Exec/json_text.h"
#include "Exec/memory.h"
#include "devices/consoles.h"
#include "devices/port_enumeration.h"
#include "platform/thread.h"
#include "platform/usb_devices.h"

namespace {

// The longest input report a read hands out.
constexpr size_t kMaxInputReport = 4096;
// A written report with a report id: the id and at most 63 data bytes.
constexpr uint32_t kIdReportCapacity = 64;
constexpr size_t kPumpReadBytes = 1024;
constexpr uint32_t kPumpReadMillis = 100;
// The most a pump frame may hold, its terminating zero included.
constexpr size_t kPumpFrameCapacity = 4224;
constexpr uint32_t kPumpPassMillis = 100;
constexpr uint32_t kStopWaitMillis = 5000;

// Runs during static initialization: it sets up the list record and its semaphore, then registers
// StopHidPump to run at exit.
[[maybe_unused]] const bool g_hidDeviceListCreated = (InitHidDeviceList(), std::atexit(StopHidPump), true);

// Makes StopHidPump do its work at most once, whether it is called directly or at exit.
std::atomic<bool> g_stopped{false};

// Kept per thread, so a failed open on one thread never changes the text another thread reads
// through HidOpenError.
thread_local const char* g_openError = nullptr;

// True when every byte of `text` belongs to a well-formed UTF-8 sequence.
bool IsValidUtf8(const char* text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  const uint32_t length = static_cast<uint32_t>(strnlen(text, UINT32_MAX));
  for (uint32_t i = 0; i < length;) {
    const uint32_t size = Utf8SequenceLength(bytes + i, length - i);
    // A zero length marks a byte that starts no well-formed sequence.
    if (size == 0) return false;
    i += size;
  }
  return true;
}

CHidDevice* DeviceOf(Node* node) { return static_cast<CHidDevice*>(static_cast<DataNode*>(node)->data); }

}  // namespace

HidHandle::~HidHandle() { FreeMem(writeBuffer); }

HidHandle* HidOpenMatching(uint16_t vendor, uint16_t product, uint16_t usage_page, uint16_t usage,
                           const char* serial) {
  g_openError = nullptr;
  const std::vector<plat::UsbHidInterface> present = plat::ListUsbHidInterfaces();
  // No interfaces at all gives null with no error text, since g_openError was cleared above.
  if (present.empty()) return nullptr;
  // A serial number that is not valid UTF-8 names no device.
  const bool serial_valid = serial == nullptr || IsValidUtf8(serial);
  for (const plat::UsbHidInterface& hid : present) {
    if (!serial_valid) break;
    // A zero vendor or product matches any. Usage page and usage must match exactly, so Open's
    // call with 0, 0 selects by usage and serial alone.
    if ((vendor != 0 && hid.vendor != vendor) || (product != 0 && hid.product != product)) continue;
    if (hid.usage_page != usage_page || hid.usage != usage) continue;
    // Exact comparison: letter case matters here.
    if (serial != nullptr && hid.serial != serial) continue;
    std::unique_ptr<plat::HidDevice> device = OpenHidInterface(hid);
    // Only the first matching interface is tried. If it fails to open, the result is null with no
    // error text and no further match is attempted.
    if (!device) return nullptr;
    auto* handle = new (std::nothrow) HidHandle;
    if (handle == nullptr) return nullptr;
    handle->device = std::move(device);
    handle->outputReportLength = hid.output_report_length;
    return handle;
  }
  g_openError = "Device with requested VID/PID/(SerialNumber) not found";
  return nullptr;
}

const char* HidOpenError() { return g_openError; }

int HidWriteReport(HidHandle* device, const uint8_t* data, size_t length) {
  if (device == nullptr || !device->device) return -1;
  if (data == nullptr || length == 0) {
    device->error = "Zero buffer/length";
    return -1;
  }
  device->error = nullptr;
  const uint8_t* report = data;
  // Write takes a 32-bit count.
  size_t count = std::min<size_t>(length, UINT32_MAX);
  // Exactly one output report goes: short data is completed with zeros,
  // longer data is cut. An interface that declares no output report gets
  // the data as it is.
  if (const size_t report_length = device->outputReportLength; report_length != 0) {
    if (length < report_length) {
      if (device->writeBuffer == nullptr) {
        // Allocated once at the full report length and reused by later short writes; the
        // destructor frees it. Example: report length 65 and 10 bytes given, so 10 bytes are
        // copied, 55 zeros follow, and 65 bytes are sent.
        device->writeBuffer = static_cast<uint8_t*>(AllocMem(0, static_cast<uint32_t>(report_length)));
        if (device->writeBuffer == nullptr) {
          device->error = "WriteFile";
          return -1;
        }
      }
      std::memcpy(device->writeBuffer, data, length);
      std::memset(device->writeBuffer + length, 0, report_length - length);
      report = device->writeBuffer;
    }
    // Data longer than the report is cut: only the first report_length bytes go.
    count = report_length;
  }
  const int32_t written = device->device->Write(report, static_cast<uint32_t>(count), kHidWriteMillis);
  if (written >= 0) return written;
  // A timeout and an ordinary failure both return -1, with different texts; only a vanished device
  // returns kHidDeviceNotConnected.
  if (written == plat::kHidWriteTimedOut) {
    device->error = "hid_write/WaitForSingleObject";
    return -1;
  }
  device->error = "WriteFile";
  return written == plat::kHidDeviceGone ? kHidDeviceNotConnected : -1;
}

int HidReadTimeout(HidHandle* device, uint8_t* buffer, size_t length, uint32_t milliseconds) {
  if (device == nullptr || !device->device) return -1;
  if (length == 0) return 0;
  const size_t want = std::min(length, kMaxInputReport);
  // One byte more than asked for: the platform puts the report id (0 for an
  // interface without numbered reports) in front.
  uint8_t report[kMaxInputReport + 1];
  // Example: asking for 1024 bytes reads up to 1025. A leading 0 is dropped, which leaves up to
  // 1024.
  int32_t got = device->device->Read(report, static_cast<uint32_t>(want + 1), milliseconds);
  if (got <= 0) return got < 0 ? -1 : 0;
  const uint8_t* start = report;
  if (report[0] == 0) {  // 0 is never a report id: the interface does not number its reports
    start++;
    got--;
  }
  // A nonzero id byte is kept as data, so a full report is one byte over `want` and its last byte
  // is cut.
  const size_t copied = std::min(static_cast<size_t>(got), want);
  std::memcpy(buffer, start, copied);
  return static_cast<int>(copied);
}

void HidClose(HidHandle* device) { delete device; }

bool CHidDevice::Open(const cJSON* request) {
  // The name is set even when the request is refused below.
  std::strcpy(name, "HID");
  const cJSON* sn = cJSON_GetObjectItemCaseSensitive(request, "sn");
  // "sn" must be a string shorter than the serial field. Otherwise Open fails before touching any
  // member.
  if (!cJSON_IsString(sn) || sn->valuestring == nullptr || std::strlen(sn->valuestring) >= sizeof serial) {
    return false;
  }
  std::strcpy(serial, sn->valuestring);
  // Numbers are read as integers; a member of another type reads as 0.
  if (const cJSON* item = cJSON_GetObjectItemCaseSensitive(request, "usage_page")) {
    usagePage = static_cast<uint16_t>(item->valueint);
  }
  if (const cJSON* item = cJSON_GetObjectItemCaseSensitive(request, "usage")) {
    usage = static_cast<uint16_t>(item->valueint);
  }
  if (const cJSON* item = cJSON_GetObjectItemCaseSensitive(request, "report_id")) {
    reportId = static_cast<uint8_t>(item->valueint);
  }
  device = HidOpenMatching(0, 0, usagePage, usage, serial);
  return device != nullptr;
}

int CHidDevice::Close() {
  if (device == nullptr) return 0;
  HidClose(device);
  device = nullptr;
  return 1;
}

int CHidDevice::Write(const uint8_t* data, uint32_t count) {
  if (device == nullptr) return 0;
  // With no report id the data goes as given. Otherwise the id leads. Example: report id 2 and 100
  // bytes send 64 bytes, the 2 and the first 63.
  if (reportId == 0) return HidWriteReport(device, data, count);
  uint8_t report[kIdReportCapacity];
  report[0] = reportId;
  const uint32_t part = std::min(count, kIdReportCapacity - 1);
  if (part != 0) std::memcpy(report + 1, data, part);
  return HidWriteReport(device, report, part + 1);
}

void CHidDevice::CancelWrites() {
  if (device != nullptr && device->device) device->device->CancelWrites();
}

int CHidDevice::Pump() {
  if (device == nullptr) return 0;
  uint8_t data[kPumpReadBytes];
  const int got = HidReadTimeout(device, data, sizeof data, kPumpReadMillis);
  // The read result is returned unchanged: HidPumpPass removes the device when it is negative, and
  // 0 means the read timed out.
  if (got < 1 || client == nullptr) return got;

  char escaped[sizeof serial * 6];
  JsonEscape(escaped, sizeof escaped, serial, static_cast<uint32_t>(strnlen(serial, sizeof serial)), nullptr);
  static constexpr char kClosing[] = "\"}";
  char frame[kPumpFrameCapacity];
  const int header =
      std::snprintf(frame, sizeof frame, "{\"result\":%d,\"serial_number\":\"%s\",\"usage_page\":%d,\"usage\":%d,\"buffer\":\"",
                    got, escaped, usagePage, usage);
  // When the header alone leaves no room, the report is dropped without a frame, yet the device
  // stays listed.
  if (header < 0 || static_cast<size_t>(header) + sizeof kClosing > sizeof frame) return got;
  // The encoded data takes the room left before the closing characters and
  // the terminating zero, cut to fit.
  char* encoded = frame + header;
  // Leaves room for the two closing characters. Example: a 100-byte header gives room 4122, and
  // the closing characters plus zero then end exactly at byte 4224.
  const uint32_t room = static_cast<uint32_t>(sizeof frame - static_cast<size_t>(header) - (sizeof kClosing - 1));
  UrlEncode(encoded, room, data, static_cast<uint32_t>(got), false);
  const size_t length = static_cast<size_t>(header) + std::strlen(encoded);
  std::memcpy(frame + length, kClosing, sizeof kClosing);
  SendClientFrame(client, frame, length + sizeof kClosing - 1);
  return got;
}

void DeleteHidDevice(CHidDevice* device) { delete device; }

HidDeviceListRecord& HidDeviceList() {
  // Never destroyed: a pump pass that outlives the exit wait still finds it.
  static HidDeviceListRecord* record = new HidDeviceListRecord();
  return *record;
}

void InitHidDeviceList() {
  HidDeviceListRecord& record = HidDeviceList();
  // State 1 keeps HidPumpThread looping, 0 asks it to stop, and 2 is set once it has stopped.
  record.state.store(1);
  InitSemaphore(&record.lock, "HIDDevice");
}

DataNode* ListHidDevice(CHidDevice* device, ConnectionSlot* client) {
  HidDeviceListRecord& record = HidDeviceList();
  ObtainSemaphore(&record.lock);
  DataNode* node = record.list.AddTailNew();
  if (node != nullptr) {
    device->client = client;
    // The owner flag tells DetachHidDevice that the node holds a device. The node's name points
    // into the device's serial, so the device must outlive its node.
    node->priority = static_cast<int16_t>(node->priority | kDataNodeOwner);
    node->data = device;
    node->name = device->serial;
  }
  ReleaseSemaphore(&record.lock);
  return node;
}

DataNode* FindHidDeviceNode(const char* serial) {
  // Takes no lock; the callers in this file hold the list semaphore.
  return static_cast<DataNode*>(FindName(&HidDeviceList().list.list, serial));
}

CHidDevice* FindHidDevice(const char* serial) {
  DataNode* node = FindHidDeviceNode(serial);
  return node != nullptr ? static_cast<CHidDevice*>(node->data) : nullptr;
}

namespace {

// Unlinks and frees the node; the device it owned, if any, is the caller's.
CHidDevice* DetachHidDevice(DataNode* node) {
  Remove(node);
  CHidDevice* device = (node->priority & kDataNodeOwner) != 0 ? DeviceOf(node) : nullptr;
  node->data = nullptr;
  node->name = nullptr;
  FreeByRule(node);
  return device;
}

void CloseAndDelete(CHidDevice* device) {
  device->Close();
  DeleteHidDevice(device);
}

}  // namespace

void RemoveHidDeviceNode(DataNode* node) {
  CHidDevice* device = DetachHidDevice(node);
  // The device is closed and deleted here only when GiveUp returns true; otherwise the remaining
  // use ends through EndHidDeviceUse.
  if (device != nullptr && device->use.GiveUp()) CloseAndDelete(device);
}

CHidDevice* UseListedHidDevice(const char* serial) {
  HidDeviceListRecord& record = HidDeviceList();
  ObtainSemaphore(&record.lock);
  CHidDevice* device = FindHidDevice(serial);
  if (device != nullptr) device->use.Begin();
  ReleaseSemaphore(&record.lock);
  return device;
}

CHidDevice* ListHidDeviceInUse(CHidDevice* device, ConnectionSlot* client) {
  HidDeviceListRecord& record = HidDeviceList();
  ObtainSemaphore(&record.lock);
  CHidDevice* listed = FindHidDevice(device->serial);
  // A serial already listed wins: that device gets the use, and the one passed in is closed and
  // deleted once the lock is released. When listing fails, the result is null and the passed
  // device is deleted too.
  if (listed == nullptr && ListHidDevice(device, client) != nullptr) listed = device;
  if (listed != nullptr) listed->use.Begin();
  ReleaseSemaphore(&record.lock);
  if (listed != device) CloseAndDelete(device);
  return listed;
}

void EndHidDeviceUse(CHidDevice* device) {
  if (device->use.End()) CloseAndDelete(device);
}

void UnlistHidDevice(CHidDevice* device) {
  HidDeviceListRecord& record = HidDeviceList();
  ObtainSemaphore(&record.lock);
  for (Node* n = FirstNode(&record.list.list); n->successor != nullptr; n = n->successor) {
    if (DeviceOf(n) == device) {
      // In use by the caller: the device itself goes with that use.
      if (DetachHidDevice(static_cast<DataNode*>(n))->use.GiveUp()) CloseAndDelete(device);
      break;
    }
  }
  ReleaseSemaphore(&record.lock);
}

void FreeHidDeviceList() {
  HidDeviceListRecord& record = HidDeviceList();
  ObtainSemaphore(&record.lock);
  while (!IsListEmpty(&record.list.list)) RemoveHidDeviceNode(static_cast<DataNode*>(LastNode(&record.list.list)));
  ReleaseSemaphore(&record.lock);
}

void HidPumpPass() {
  HidDeviceListRecord& record = HidDeviceList();
  ObtainSemaphore(&record.lock);
  for (Node* n = FirstNode(&record.list.list); n->successor != nullptr;) {
    // Taken before Pump, because RemoveHidDeviceNode frees the node.
    Node* next = n->successor;
    CHidDevice* device = DeviceOf(n);
    if (device != nullptr && device->Pump() < 0) RemoveHidDeviceNode(static_cast<DataNode*>(n));
    n = next;
  }
  ReleaseSemaphore(&record.lock);
}

uint32_t HidPumpThread(void* argument) {
  auto* record = static_cast<HidDeviceListRecord*>(argument);
  while (record->state.load() == 1) {
    HidPumpPass();
    plat::SleepMillis(kPumpPassMillis);
  }
  record->state.store(2);
  return 0;
}

void StopHidPump() {
  if (g_stopped.exchange(true)) return;
  HidDeviceListRecord& record = HidDeviceList();
  record.state.store(0);
  if (record.thread != nullptr) {
    // When the thread has not ended within 5 s, nothing is freed. Since g_stopped is already set,
    // no later call retries, and the record stays for a pass still running.
    if (!plat::WaitThread(record.thread, kStopWaitMillis)) return;  // a pass may still run
    plat::CloseThread(record.thread);
    record.thread = nullptr;
  }
  DeleteSemaphore(&record.lock);
  FreeHidDeviceList();
}
