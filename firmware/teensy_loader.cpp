/*
 * Loads an Intel HEX file into the process's one image, then finds the bootloader's HID interface
 * and sends the image to it block by block, ending with a boot packet. SetTeensyMcu must run
 * before ReadHexFile and the packet builders, because codeSize and blockSize decide how addresses
 * are rebased, which blocks are walked and the packet layout. TeensyUpload runs the whole order:
 * microcontroller, file, optional soft reboot, open, blocks, boot. Every wait goes through a
 * replaceable clock. A shared Closing record lets CloseTeensyUploads, from another thread, wake
 * those pauses and cancel writes to the device in use.
 */
#include "firmware/teensy_loader.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "Exec/exec_string.h"
#include "Exec/task.h"
#include "Exec/time_base.h"
#include "devices/command_output.h"
#include "devices/port_enumeration.h"
#include "platform/file_system.h"
#include "platform/usb_devices.h"

namespace {

const char kHexFile[] = "temp\\temp.hex";

constexpr uint64_t kOpenTimeoutMicros = 10000000;  // the bootloader must show up within 10 s
constexpr uint32_t kOpenPauseMs = 250;             // between looks for it
constexpr uint32_t kWritePauseMs = 10;             // between write attempts
// The first blocks may take long: a board may erase its whole flash before it
// takes the first one. Later blocks take 0.5 s, the boot packet 0.25 s.
constexpr uint32_t kSlowBlocks = 5;
// TeensyUpload counts the blocks it has sent, not addresses, so blank blocks it skips don't use up
// the slow allowance: the first five blocks actually sent get 45 s each.
constexpr double kSlowBlockSeconds = 45.0;
constexpr double kBlockSeconds = 0.5;
constexpr double kBootSeconds = 0.25;

// The single image that all the functions below fill and read. ReadHexFile resets it, but codeSize
// and blockSize survive, because only SetTeensyMcu sets them.
FirmwareImage g_image;

uint64_t FrameworkMicros() { return GetTimeMicros(); }
void FrameworkPause(uint32_t ms) { Delay(ms); }
const TeensyLoaderClock kFrameworkClock = {FrameworkMicros, FrameworkPause};
// PauseUnlessClosing compares this pointer with kFrameworkClock's address to tell the framework
// clock from a test clock, so storing that same address back restores normal behaviour.
std::atomic<const TeensyLoaderClock*> g_clock{&kFrameworkClock};

// All timing in the loader reads through g_clock, so a test clock controls both the open timeout
// and the write deadlines.
uint64_t NowMicros() { return g_clock.load()->now_micros(); }
void PauseMs(uint32_t ms) { g_clock.load()->pause_ms(ms); }

const char kClosingLine[] = "Teensy upload ended: the program is closing\n";

// Whether the program is closing, and the bootloader an upload is writing
// to, so that closing can end that upload's waits at once.
struct Closing {
  std::mutex lock;
  std::condition_variable changed;
  bool closed = false;               // guards: lock
  // Set and cleared by WritingTo. CloseTeensyUploads calls CancelWrites on it while holding the
  // lock, so it must be cleared before the device is destroyed.
  plat::HidDevice* device = nullptr;  // guards: lock
};

// Never destroyed: an upload may still run while the process ends.
Closing& LoaderClosing() {
  static Closing* closing = new Closing;
  return *closing;
}

// Read under the lock because CloseTeensyUploads may set the flag from another thread.
bool IsClosing() {
  Closing& closing = LoaderClosing();
  std::lock_guard<std::mutex> hold(closing.lock);
  return closing.closed;
}

// Pauses, ending the pause as soon as the program closes; true when it is
// closing. A test clock's pause is taken as it is.
bool PauseUnlessClosing(uint32_t ms) {
  // With a test clock the wait cannot be interrupted: the test pause runs in full and the flag is
  // read only afterwards.
  if (g_clock.load() != &kFrameworkClock) {
    PauseMs(ms);
    return IsClosing();
  }
  Closing& closing = LoaderClosing();
  std::unique_lock<std::mutex> hold(closing.lock);
  // The predicate sends a spurious wakeup back to waiting, and it returns at once when closed was
  // already set before the wait, so a close that happens between calls is not missed.
  closing.changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return closing.closed; });
  return closing.closed;
}

// Makes the device the one closing cancels the writes of, until Release.
class WritingTo {
 public:
  // If the program closed before this device was registered, CloseTeensyUploads found no device to
  // cancel, so its writes are cancelled here instead.
  explicit WritingTo(plat::HidDevice* device) {
    Closing& closing = LoaderClosing();
    std::lock_guard<std::mutex> hold(closing.lock);
    closing.device = device;
    if (closing.closed) device->CancelWrites();
  }
  ~WritingTo() { Release(); }
  WritingTo(const WritingTo&) = delete;
  WritingTo& operator=(const WritingTo&) = delete;
  // Called before the device is destroyed, so CloseTeensyUploads never cancels writes on a freed
  // device. The destructor repeats it on early returns, which does no harm because it only clears
  // the pointer.
  void Release() {
    Closing& closing = LoaderClosing();
    std::lock_guard<std::mutex> hold(closing.lock);
    closing.device = nullptr;
  }
};

// `digits` hexadecimal digits (either case) at `text`; false when any
// character there is not one.
bool ParseHexField(const char* text, uint32_t digits, uint32_t* value) {
  // Digits are shifted in most significant first: "1F" gives 1, then (1 << 4) | 15 = 0x1F. The
  // caller must make sure `digits` characters are readable; ParseHexLine checks the line length
  // first.
  uint32_t v = 0;
  for (uint32_t i = 0; i < digits; i++) {
    char c = text[i];
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    v = (v << 4) | d;
  }
  *value = v;
  return true;
}

// An extended-address record (type 2 or 4) whose value and checksum parse
// and add up; false means the record is skipped.
bool ReadAddressRecord(const char* line, uint32_t count, uint32_t sum, uint32_t* value) {
  uint32_t checksum;
  // The count must be 2 before any field is read. ParseHexLine checked the length only against the
  // record's own count, and a count of 2 guarantees 15 characters, enough for the value at 9 and
  // the checksum at 13.
  if (count != 2 || !ParseHexField(line + 9, 4, value) || !ParseHexField(line + 13, 2, &checksum)) return false;
  // `sum` already holds the count, both address bytes and the type. Adding the value's two bytes
  // and the checksum must leave a low byte of zero.
  sum += (*value >> 8) + (*value & 0xFF) + checksum;
  return (sum & 0xFF) == 0;
}

// Whether any byte of the range was given by a data record.
bool HoldsData(uint32_t address, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    // The caller keeps address + count inside the image: TeensyUpload only passes blocks that end
    // at or below 0xFFFFF.
    if (g_image.present[address + i] != 0) return true;
  }
  return false;
}

}  // namespace

// Each entry pairs a name with the code size that bounds the upload walk and the block size that
// picks the packet layout. The board names repeat their chips' sizes, and SetTeensyMcu takes the
// first case-insensitive match.
const TeensyMcu kTeensyMcus[] = {
    {"at90usb162", 0x3E00, 128},   {"atmega32u4", 0x7E00, 128},  {"at90usb646", 0xFC00, 256},
    {"at90usb1286", 0x1FC00, 256}, {"mkl26z64", 0xF800, 512},     {"mk20dx128", 0x20000, 1024},
    {"mk20dx256", 0x40000, 1024},  {"mk66fx1m0", 0x100000, 1024}, {"mk64fx512", 0x80000, 1024},
    {"imxrt1062", 0x1F0000, 1024}, {"TEENSY2", 0x7E00, 128},      {"TEENSY2PP", 0x1FC00, 256},
    {"TEENSYLC", 0xF800, 512},     {"TEENSY30", 0x20000, 1024},   {"TEENSY31", 0x40000, 1024},
    {"TEENSY32", 0x40000, 1024},   {"TEENSY35", 0x80000, 1024},   {"TEENSY36", 0x100000, 1024},
    {"TEENSY40", 0x1F0000, 1024},  {nullptr, 0, 0},
};

FirmwareImage& GetFirmwareImage() { return g_image; }

void SetTeensyLoaderClockForTest(const TeensyLoaderClock* clock) {
  g_clock.store(clock != nullptr ? clock : &kFrameworkClock);
}

// Only codeSize and blockSize change. A NULL or unknown name leaves the previous selection in
// place.
int SetTeensyMcu(const char* name) {
  if (name == nullptr) {
    OutputPrintf("MCU type must be specified\n");
    return -5;
  }
  for (const TeensyMcu* m = kTeensyMcus; m->name != nullptr; m++) {
    if (CompareNoCase(m->name, name) == 0) {
      g_image.codeSize = m->codeSize;
      g_image.blockSize = m->blockSize;
      return 0;
    }
  }
  OutputPrintf("Unknown MCU type \"%s\"\n", name);
  return -6;
}

// The length includes the newline that fgets keeps. The minimum of 11 is the colon, 8 header
// digits and 2 checksum digits of a record with no data.
bool ParseHexLine(const char* line) {
  size_t length = strlen(line);
  if (line[0] != ':' || length < 11) return false;
  uint32_t count;
  uint32_t address;
  uint32_t type;
  if (!ParseHexField(line + 1, 2, &count)) return false;
  // Example: a count of 0x10 needs 2*16+11 = 43 characters, so every data digit and the checksum
  // read below lie inside the string.
  if (length < 2 * static_cast<size_t>(count) + 11) return false;
  if (!ParseHexField(line + 3, 4, &address) || !ParseHexField(line + 7, 2, &type)) return false;
  // The record's bytes must lie inside the image, whatever its type.
  uint64_t base = static_cast<uint64_t>(g_image.extendedAddress) + address;
  // Computed in 64 bits so the sum cannot wrap. For example, extendedAddress 0xFFF00 plus address
  // 0x0100 gives 0x100000, and a count of 16 then runs past the image, so the record is refused.
  if (base + count > kFirmwareImageSize) return false;
  uint32_t sum = count + (address >> 8) + (address & 0xFF) + type;

  switch (type) {
    case 0: {
      // The count grows before the digits and the checksum are checked. A failure below makes
      // ReadHexFile return -2, so only a file that parses has its count returned.
      g_image.byteCount += count;
      for (uint32_t i = 0; i < count; i++) {
        uint32_t byte;
        if (!ParseHexField(line + 9 + 2 * i, 2, &byte)) return false;
        g_image.image[base + i] = static_cast<uint8_t>(byte);
        g_image.present[base + i] = 1;
        sum += byte;
      }
      uint32_t checksum;
      if (!ParseHexField(line + 9 + 2 * count, 2, &checksum)) return false;
      return ((sum + checksum) & 0xFF) == 0;
    }
    // ReadHexFile stops reading after this record, so later lines are never parsed.
    case 1:
      g_image.endOfFile = true;
      return true;
    case 2: {
      uint32_t value;
      // A type 2 value is a segment: 0x1000 gives extendedAddress 0x10000. A type 2 record that
      // fails its check leaves the address unchanged and still returns true.
      if (ReadAddressRecord(line, count, sum, &value)) g_image.extendedAddress = value * 16;
      return true;
    }
    case 4: {
      uint32_t value;
      if (ReadAddressRecord(line, count, sum, &value)) {
        // Example: value 0x6000 gives 0x60000000. For imxrt1062 (code size 0x1F0000, block 1024)
        // that lies inside the mapped range and becomes 0. For mk66fx1m0, whose code size is
        // exactly 0x100000, it stays, and later data records fail the image bound.
        g_image.extendedAddress = value << 16;
        // Boards whose flash is mapped at 0x60000000 give that base in their
        // files: the image starts at it.
        uint64_t ext = g_image.extendedAddress;
        if (g_image.codeSize > 0x100000 && g_image.blockSize >= 1024 && ext >= 0x60000000 &&
            ext < 0x60000000ull + g_image.codeSize)
          g_image.extendedAddress -= 0x60000000;
      }
      return true;
    }
    // Other record types are accepted without their data or checksum being examined.
    default:
      return true;
  }
}

int ReadHexFile() {
  // Every field except codeSize and blockSize is reset, so a read never mixes with the previous
  // file's bytes.
  g_image.byteCount = 0;
  g_image.endOfFile = false;
  // 0xFF is what the blank checks and block copies treat as empty.
  memset(g_image.image, 0xFF, sizeof g_image.image);
  memset(g_image.present, 0, sizeof g_image.present);
  g_image.extendedAddress = 0;

  std::FILE* file = plat::OpenFile(kHexFile, "r");
  if (file == nullptr) return -1;
  // fgets splits a line longer than 1023 characters into pieces. The continuation has no leading
  // colon, so it fails as a parse error.
  char line[1024];
  int number = 0;
  // The end-of-file record stops the loop. A file without one is read to its end and still
  // succeeds.
  while (!g_image.endOfFile && std::fgets(line, sizeof line, file) != nullptr) {
    number++;
    // Only a line that starts with a NUL byte is empty here. A blank text line still holds its
    // newline, so it reaches ParseHexLine and fails for lack of a colon.
    if (line[0] == '\0') continue;
    if (!ParseHexLine(line)) {
      OutputPrintf("Warning, HEX parse error line %d\n", number);
      std::fclose(file);
      return -2;
    }
  }
  std::fclose(file);
  return static_cast<int>(g_image.byteCount);
}

bool IsBlockBlank(uint32_t address) {
  // An address exactly at kFirmwareImageSize passes this test and is caught on the first pass of
  // the loop.
  if (address > kFirmwareImageSize || g_image.blockSize == 0) return true;
  for (uint64_t a = address; a < static_cast<uint64_t>(address) + g_image.blockSize; a++) {
    if (a >= kFirmwareImageSize) return true;
    // A byte counts only when a data record gave it and it is not 0xFF, so a block written
    // entirely with 0xFF counts as blank.
    if (g_image.present[a] != 0 && g_image.image[a] != 0xFF) return false;
  }
  return true;
}

void CopyImageBlock(uint32_t address, uint8_t* out) {
  const uint32_t size = g_image.blockSize;
  // Added in 64 bits so an address near the top of the 32-bit range cannot wrap past the check.
  if (static_cast<uint64_t>(address) + size > kFirmwareImageSize) {
    memset(out, 0xFF, size);
    return;
  }
  for (uint32_t i = 0; i < size; i++) out[i] = g_image.present[address + i] != 0 ? g_image.image[address + i] : 0xFF;
}

uint32_t BuildBlockPacket(uint32_t address, uint8_t* packet) {
  const uint32_t block = g_image.blockSize;
  const uint32_t code = g_image.codeSize;
  uint32_t header;
  // Small chips send the low two bytes of the address. Example: at90usb162 at 0x0180 gives 0x80
  // 0x01 and a 130-byte packet.
  if (block <= 256 && code < 0x10000) {
    packet[0] = static_cast<uint8_t>(address);
    packet[1] = static_cast<uint8_t>(address >> 8);
    header = 2;
  } else if (block == 256) {
    packet[0] = static_cast<uint8_t>(address >> 8);
    packet[1] = static_cast<uint8_t>(address >> 16);
    header = 2;
  } else if (block == 512 || block == 1024) {
    // The header is 64 bytes: three address bytes, then zeros. With a 1024-byte block the packet
    // is 1088 bytes, which fits within kTeensyMaxPacket.
    memset(packet, 0, 64);
    packet[0] = static_cast<uint8_t>(address);
    packet[1] = static_cast<uint8_t>(address >> 8);
    packet[2] = static_cast<uint8_t>(address >> 16);
    header = 64;
  } else {
    return 0;
  }
  if (header + block > kTeensyMaxPacket) return 0;
  CopyImageBlock(address, packet + header);
  return header + block;
}

std::unique_ptr<plat::HidDevice> TeensyOpen() {
  // Interfaces with another vendor or product id are passed over. An interface that fails to open
  // is skipped, and the next one is tried.
  for (const plat::UsbHidInterface& hid_interface : plat::ListUsbHidInterfaces()) {
    if (hid_interface.vendor != kTeensyBootVendor || hid_interface.product != kTeensyBootProduct) continue;
    std::unique_ptr<plat::HidDevice> device = OpenHidInterface(hid_interface);
    if (device != nullptr) return device;
  }
  return nullptr;
}

int TeensyWriteReport(plat::HidDevice* device, const uint8_t* packet, uint32_t length, uint32_t timeout_ms) {
  if (length > kTeensyMaxPacket) return 0;
  // One extra byte holds report id 0 in front of the packet; the length check above keeps the copy
  // inside this array.
  uint8_t report[kTeensyMaxPacket + 1];
  report[0] = 0;
  memcpy(report + 1, packet, length);
  int32_t written = device->Write(report, length + 1, timeout_ms);
  // Tested first, so a timeout gets its own code of -3.
  if (written == plat::kHidWriteTimedOut) return -3;
  if (written < 0) return -2;
  if (written == 0) return -6;
  return 1;
}

bool TeensyWrite(plat::HidDevice* device, const uint8_t* packet, uint32_t length, double seconds) {
  if (device == nullptr) return false;
  // Example: 0.25 s gives a total of 250000 µs. Each try passes the time left, in whole
  // milliseconds, as the write's own timeout.
  const uint64_t total = static_cast<uint64_t>(seconds * 1000000.0);
  const uint64_t start = NowMicros();
  for (;;) {
    uint64_t elapsed = NowMicros() - start;
    // After the deadline the try gets a timeout of 0, and the loop ends after it, so at least one
    // write is always attempted.
    uint32_t remaining_ms = elapsed < total ? static_cast<uint32_t>((total - elapsed) / 1000) : 0;
    if (TeensyWriteReport(device, packet, length, remaining_ms) > 0) return true;
    // A close ends the retries before the deadline, and CloseTeensyUploads also cancels the write
    // in progress.
    if (PauseUnlessClosing(kWritePauseMs)) return false;
    if (elapsed >= total) return false;
  }
}

int TeensyUpload(const char* mcu, const char* serial) {
  int result = SetTeensyMcu(mcu);
  if (result != 0) return result;
  result = ReadHexFile();
  if (result < 0) {
    OutputPrintf("error reading intel hex file \"%s\"", kHexFile);
    return result;
  }
  if (serial != nullptr) {
    if (!SoftReboot(serial)) {
      OutputPrintf("Could not reboot teensy\n");
      return -1;
    }
    OutputPrintf("Soft reboot performed\n");
  }

  // The 10 s limit starts after the file read and the soft reboot, so it covers only the wait for
  // the bootloader.
  const uint64_t start = NowMicros();
  std::unique_ptr<plat::HidDevice> device;
  for (;;) {
    if (IsClosing()) {
      OutputPrintf(kClosingLine);
      return -1;
    }
    if (NowMicros() - start >= kOpenTimeoutMicros) {
      OutputPrintf("Could not open teensy, try to press the reset button\n");
      return -1;
    }
    device = TeensyOpen();
    if (device != nullptr) break;
    // The result is ignored here because the IsClosing check at the top of the next pass reports
    // the close.
    PauseUnlessClosing(kOpenPauseMs);
  }
  // Declared after `device`, so on an early return it is destroyed first and the device is
  // unregistered before it closes.
  WritingTo writing(device.get());

  // The device closes on every return from here on.
  uint8_t packet[kTeensyMaxPacket];
  uint32_t length = 0;
  uint32_t written = 0;
  const uint32_t block = g_image.blockSize;
  // A 64-bit address, so address += block cannot wrap.
  for (uint64_t address = 0; address < g_image.codeSize; address += block) {
    // The block at address 0 is always sent, even when it is blank. Each later block is sent only
    // if it holds data other than 0xFF.
    if (address != 0) {
      uint64_t last = address + block - 1;
      // Blocks at or past 0x100000 lie outside the image and are skipped. For imxrt1062, with code
      // size 0x1F0000, the walk passes over them without sending anything.
      if (address > 0xFFFFF || last > 0xFFFFF) continue;
      if (!HoldsData(static_cast<uint32_t>(address), block) || IsBlockBlank(static_cast<uint32_t>(address))) continue;
    }
    OutputPrintf(".");
    length = BuildBlockPacket(static_cast<uint32_t>(address), packet);
    if (length == 0) {
      OutputPrintf("Unknown code/block size\n");
      return -3;
    }
    double seconds = written < kSlowBlocks ? kSlowBlockSeconds : kBlockSeconds;
    if (!TeensyWrite(device.get(), packet, length, seconds)) {
      OutputPrintf(IsClosing() ? kClosingLine : "error writing to Teensy\n");
      return -4;
    }
    written++;
    // Without this, a block size of zero would leave the address at 0 forever.
    if (block == 0) break;
  }

  OutputPrintf("\n");
  OutputPrintf("Booting\n");
  // Reuses the last block's length, so the boot packet is the same size as the data packets. In
  // the 64-byte-header layout its three address bytes become 0xFF.
  memset(packet, 0, length);
  packet[0] = packet[1] = packet[2] = 0xFF;
  TeensyWrite(device.get(), packet, length, kBootSeconds);  // the board may leave before it answers
  // Unregistering before reset keeps CloseTeensyUploads from cancelling writes on a device that is
  // being closed.
  writing.Release();
  device.reset();
  OutputPrintf("Upload success\n");
  return 0;
}

void CloseTeensyUploads() {
  Closing& closing = LoaderClosing();
  {
    std::lock_guard<std::mutex> hold(closing.lock);
    closing.closed = true;
    // Done under the lock so the device cannot be released and destroyed between the check and the
    // call.
    if (closing.device != nullptr) closing.device->CancelWrites();
  }
  // Notified after the lock is released; waiters in PauseUnlessClosing re-check closed and return
  // true.
  closing.changed.notify_all();
}

void OpenTeensyUploads() {
  Closing& closing = LoaderClosing();
  std::lock_guard<std::mutex> hold(closing.lock);
  // Clears only the flag; the device registration is left as it is.
  closing.closed = false;
}
