// The Intel HEX reader over any file, then the walk over the image that an
// upload makes for the microcontroller the input names: blank checks, block
// copies and write packets, each packet in a buffer of exactly its size.
#include <algorithm>
#include <cstring>
#include <memory>

#include "devices/command_output.h"
#include "firmware/teensy_loader.h"
#include "fuzz/fuzz_support.h"

using fuzzsupport::Check;

namespace {

size_t McuCount() {
  size_t n = 0;
  while (kTeensyMcus[n].name != nullptr) ++n;
  return n;
}

// Keeps the command-output ring from filling, as the page's reads do.
void DrainOutput() {
  uint8_t chunk[kCommandOutputChunk];
  while (CommandOutputCount() != 0 && ReadCommandOutput(chunk) != 0) {
  }
}

}  // namespace

// Input: one byte choosing the microcontroller, then the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzsupport::WorkFolder();
  static const size_t mcus = McuCount();
  Check(SetTeensyMcu(kTeensyMcus[data[0] % mcus].name) == 0, "a listed microcontroller is refused");
  if (!fuzzsupport::WriteWorkFile("temp/temp.hex", data + 1, size - 1)) return 0;
  const int count = ReadHexFile();
  Check(count >= -2, "unknown result");
  const FirmwareImage& image = GetFirmwareImage();
  if (count >= 0) Check(static_cast<uint32_t>(count) == image.byteCount, "count differs from the image");

  // The walk an upload makes over the code's blocks, from the first block
  // that holds data to the last (found without a byte loop of our own, which
  // would make every run slow).
  const void* first = std::memchr(image.present, 1, kFirmwareImageSize);
  const void* last = memrchr(image.present, 1, kFirmwareImageSize);
  const uint64_t block = image.blockSize;
  const uint64_t from = first ? (static_cast<const uint8_t*>(first) - image.present) / block * block : 0;
  const uint64_t end = last ? static_cast<uint64_t>(static_cast<const uint8_t*>(last) - image.present) + 1 : 0;
  const uint64_t to = std::min<uint64_t>({end, image.codeSize, kFirmwareImageSize});
  for (uint64_t address = from; address < to; address += block) {
    if (IsBlockBlank(static_cast<uint32_t>(address))) continue;
    std::unique_ptr<uint8_t[]> packet(new uint8_t[kTeensyMaxPacket]);
    const uint32_t length = BuildBlockPacket(static_cast<uint32_t>(address), packet.get());
    Check(length <= kTeensyMaxPacket, "packet too long");
  }
  DrainOutput();
  return 0;
}
