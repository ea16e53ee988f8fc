// The built-in Teensy loader: reads the Intel HEX file "temp\\temp.hex" into
// a 1 MiB image, waits for the Teensy bootloader's HID interface (vendor
// 0x16C0, product 0x0478), writes the image to it block by block as output
// reports and tells it to start the new firmware. Every message goes to the
// command-output ring.
//
// One image and one selected microcontroller exist per process and nothing
// locks them: uploads are serialised by their caller.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/hid_device.h"

constexpr uint32_t kFirmwareImageSize = 0x100000;  // addresses 0 to 0xFFFFF
constexpr uint16_t kTeensyBootVendor = 0x16C0;
constexpr uint16_t kTeensyBootProduct = 0x0478;
constexpr uint32_t kTeensyMaxPacket = 1089;  // packet bytes after the report id

struct FirmwareImage {
  uint8_t image[kFirmwareImageSize];    // 0xFF before a read
  uint8_t present[kFirmwareImageSize];  // 1 where a data record gave the byte
  uint32_t byteCount;                   // data bytes of all records read
  bool endOfFile;
  uint32_t extendedAddress;  // added to each record's 16-bit address
  uint32_t codeSize;         // of the selected microcontroller
  uint32_t blockSize;
};

// The process's one image.
FirmwareImage& GetFirmwareImage();

struct TeensyMcu {
  const char* name;  // NULL ends the table
  uint32_t codeSize;
  uint32_t blockSize;
};
extern const TeensyMcu kTeensyMcus[];

// Selects the microcontroller by name (ASCII case ignored, first match): 0;
// -5 for no name, -6 for a name not in the table (with their messages).
int SetTeensyMcu(const char* name);
// Reads "temp\\temp.hex": the data byte count, -1 when the file cannot be
// opened, -2 at the first line that does not parse (its number is reported).
int ReadHexFile();
// One record into the image; false for a parse error. Every field is
// hexadecimal digits at its fixed place, and the record must lie inside the
// image.
bool ParseHexLine(const char* line);
// True when no byte of the block at `address` holds data other than 0xFF.
bool IsBlockBlank(uint32_t address);
// The block's bytes: the image where present, 0xFF elsewhere, all 0xFF when
// the block does not lie wholly inside the image.
void CopyImageBlock(uint32_t address, uint8_t* out);
// The write packet of the block at `address` into `packet` (room for
// kTeensyMaxPacket bytes): its length, 0 when no layout fits the selected
// code and block size.
uint32_t BuildBlockPacket(uint32_t address, uint8_t* packet);

// The first bootloader interface that opens, NULL when none.
std::unique_ptr<plat::HidDevice> TeensyOpen();
// One output report of report id 0 and the packet: 1 written; 0 length above
// kTeensyMaxPacket; -2 the write failed; -3 the device did not take it
// within `timeout_ms`; -6 nothing was written.
int TeensyWriteReport(plat::HidDevice* device, const uint8_t* packet, uint32_t length, uint32_t timeout_ms);
// Tries the report again every 10 ms until it is written (true) or `seconds`
// have run out (false); at least one try. False without a device.
bool TeensyWrite(plat::HidDevice* device, const uint8_t* packet, uint32_t length, double seconds);
// The whole upload; `serial` (may be NULL) names a running board to restart
// into its bootloader first. 0 on success, else the failing step's code:
// -5/-6 microcontroller, -1/-2 HEX file, -1 reboot or no bootloader within
// 10 s, -3 no packet layout, -4 a block not taken within its time.
int TeensyUpload(const char* mcu, const char* serial);

// Shutdown: an upload under way stops at once, in its wait for the
// bootloader (-1) or in a block the board has not taken (-4), with the line
// "Teensy upload ended: the program is closing" in the command output; an
// upload that begins later stops the same way before it looks for the
// bootloader. OpenTeensyUploads lets uploads run again.
void CloseTeensyUploads();
void OpenTeensyUploads();

// The loader's clock and pause, replaceable for tests (NULL restores the
// framework's microsecond clock and Delay).
struct TeensyLoaderClock {
  uint64_t (*now_micros)();
  void (*pause_ms)(uint32_t ms);
};
void SetTeensyLoaderClockForTest(const TeensyLoaderClock* clock);
