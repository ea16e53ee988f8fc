// The Teensy loader against a scripted bootloader interface and a clock the
// test drives: the microcontroller table, the HEX reader, the packets on the
// wire, and the upload's time-outs and messages.
#include "firmware/teensy_loader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "devices/command_output.h"
#include "tests/fakes/fake_hid_backend.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/devices_enum/sysfs_tree.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One record with a correct checksum, or with `checksum_delta` added to it.
std::string Record(uint32_t type, uint32_t address, const Bytes& data, int checksum_delta = 0) {
  uint32_t sum = static_cast<uint32_t>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  char text[16];
  std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address & 0xFFFF, type);
  std::string line = text;
  for (uint8_t b : data) {
    std::snprintf(text, sizeof text, "%02X", b);
    line += text;
    sum += b;
  }
  std::snprintf(text, sizeof text, "%02X\n", (0x100 - (sum & 0xFF) + checksum_delta) & 0xFF);
  return line + text;
}
std::string Data(uint32_t address, const Bytes& data, int checksum_delta = 0) {
  return Record(0, address, data, checksum_delta);
}
std::string Linear(uint32_t value, int checksum_delta = 0) {
  return Record(4, 0, {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}, checksum_delta);
}
const std::string kEnd = ":00000001FF\n";

std::string Crlf(std::string text) {
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.insert(at, "\r");
  return text;
}

std::string Drain() {
  std::string text;
  uint8_t chunk[kCommandOutputChunk];
  for (uint32_t n; (n = ReadCommandOutput(chunk)) != 0;) text.append(reinterpret_cast<char*>(chunk), n);
  return text;
}

// The loader's clock: pauses move it on, nothing else does.
std::atomic<uint64_t> g_now{0};
std::atomic<uint32_t> g_pauses{0};
uint64_t Now() { return g_now.load(); }
void Pause(uint32_t ms) {
  g_now += uint64_t{ms} * 1000;
  g_pauses++;
}
const TeensyLoaderClock kTestClock = {Now, Pause};

const char kNode[] = "hidraw7";

class TeensyLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeDir("temp");
    SetTeensyLoaderClockForTest(&kTestClock);
    g_now = 0;
    g_pauses = 0;
    Drain();
  }
  void TearDown() override { SetTeensyLoaderClockForTest(nullptr); }

  void WriteHex(const std::string& text) const { dir_.Write("temp/temp.hex", text); }
  void PlugBootloader() {
    enumtest::UsbDevice usb;
    usb.name = "1-1";
    usb.vendor = kTeensyBootVendor;
    usb.product = kTeensyBootProduct;
    sysfs_.AddHidraw(usb, 0, kNode, enumtest::Collection(0xFF9C, 0x21, 0, 64));
  }
  const std::vector<Bytes>& Written() { return hid_.Node(kNode).written; }

  testsupport::TempDir dir_;
  testsupport::ScopedCurrentDir cwd_{dir_.path()};
  enumtest::SysfsTree sysfs_;
  fakes::FakeHidBackend hid_;
};

TEST_F(TeensyLoader, McuTable) {
  const struct {
    const char* name;
    int result;
    uint32_t code, block;
    const char* message;
  } cases[] = {
      {"teensy36", 0, 0x100000, 1024, ""},
      {"AT90USB1286", 0, 0x1FC00, 256, ""},
      {"imxrt1062", 0, 0x1F0000, 1024, ""},
      {"TEENSY41", -6, 0x1F0000, 1024, "Unknown MCU type \"TEENSY41\"\n"},  // the last choice stays
      {nullptr, -5, 0x1F0000, 1024, "MCU type must be specified\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(none)");
    EXPECT_EQ(c.result, SetTeensyMcu(c.name));
    EXPECT_EQ(c.code, GetFirmwareImage().codeSize);
    EXPECT_EQ(c.block, GetFirmwareImage().blockSize);
    EXPECT_EQ(c.message, Drain());
  }
}

TEST_F(TeensyLoader, HexFiles) {
  const std::string long_line = Data(0x20, {1}).substr(0, 13) + std::string(1100, '0') + "\n";
  const struct {
    const char* what;
    const char* mcu;
    std::string file;
    int result;
    std::string message;
    std::vector<std::pair<uint32_t, int>> bytes;  // address, value (-1: not present)
  } cases[] = {
      {"good, CRLF", "TEENSY31", Crlf(Data(0x10, {0xAB, 0xCD}) + Data(0x1FF, {0x01}) + kEnd),
       3, "", {{0x10, 0xAB}, {0x11, 0xCD}, {0x1FF, 0x01}, {0x12, -1}}},
      {"bad checksum on line 3", "TEENSY31", Data(0, {1}) + Data(1, {2}) + Data(2, {3}, 1) + kEnd, -2,
       "Warning, HEX parse error line 3\n", {{1, 2}, {2, 3}}},
      {"truncated checksum", "TEENSY31", ":0100000000F\n", -2, "Warning, HEX parse error line 1\n", {}},
      {"count not hex", "TEENSY31", ":0G0000000000\n", -2, "Warning, HEX parse error line 1\n", {}},
      {"address not hex", "TEENSY31", ":01 0000000FF\n", -2, "Warning, HEX parse error line 1\n", {}},
      {"shorter than its count", "TEENSY31", ":04000000AABB00\n", -2, "Warning, HEX parse error line 1\n", {}},
      {"blank line", "TEENSY31", Data(0, {1}) + "\n" + kEnd, -2, "Warning, HEX parse error line 2\n", {}},
      {"bad extended records are skipped", "TEENSY31",
       Linear(0x0001, 1) + Record(2, 0, {0x10}) + Record(4, 0, {0, 0, 1}) + Data(0x40, {7}) + kEnd, 1, "",
       {{0x40, 7}}},
      {"segment address", "TEENSY31", Record(2, 0, {0x10, 0x00}) + Data(0x40, {7}) + kEnd, 1, "", {{0x10040, 7}}},
      {"flash base at 0x60000000", "imxrt1062", Linear(0x6000) + Data(0, {9}) + kEnd, 1, "", {{0, 9}}},
      {"0x60000000 kept where no flash is there", "mk66fx1m0", Linear(0x6000) + Data(0, {9}) + kEnd, -2,
       "Warning, HEX parse error line 2\n", {{0, -1}}},
      {"last byte at 0xFFFFF", "TEENSY36", Linear(0x000F) + Data(0xFFFF, {5}) + kEnd, 1, "", {{0xFFFFF, 5}}},
      {"reaching 0x100000", "TEENSY36", Linear(0x000F) + Data(0xFFFF, {5, 6}) + kEnd, -2,
       "Warning, HEX parse error line 2\n", {}},
      {"no wrap-around past 4 GiB", "TEENSY36", Linear(0xFFFF) + Data(0xFFFF, {5}) + kEnd, -2,
       "Warning, HEX parse error line 2\n", {}},
      {"garbage after the end", "TEENSY36", Data(0, {1}) + kEnd + "garbage\n", 1, "", {{0, 1}}},
      {"no end record", "TEENSY36", Data(0, {1}), 1, "", {{0, 1}}},
      {"a line longer than the reader takes", "TEENSY36", long_line, -2, "Warning, HEX parse error line 2\n",
       {{0x20, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, SetTeensyMcu(c.mcu));
    WriteHex(c.file);
    EXPECT_EQ(c.result, ReadHexFile());
    EXPECT_EQ(c.message, Drain());
    const FirmwareImage& image = GetFirmwareImage();
    for (auto [address, value] : c.bytes) {
      EXPECT_EQ(value >= 0 ? 1 : 0, image.present[address]) << std::hex << address;
      EXPECT_EQ(value >= 0 ? value : 0xFF, image.image[address]) << std::hex << address;
    }
  }

  std::filesystem::remove(dir_.File("temp/temp.hex"));
  EXPECT_EQ(-1, ReadHexFile());
  EXPECT_EQ(-1, TeensyUpload("TEENSY31", nullptr));
  EXPECT_EQ("error reading intel hex file \"temp\\temp.hex\"", Drain());
}

TEST_F(TeensyLoader, PacketsOnTheWire) {
  PlugBootloader();
  const struct {
    const char* mcu;
    uint32_t address;  // of the block with data
    Bytes header;      // report id and address bytes, then zeros up to the data
    size_t length;     // bytes on the wire
  } cases[] = {
      {"at90usb162", 0x3D80, {0x00, 0x80, 0x3D}, 131},
      {"at90usb646", 0xFB00, {0x00, 0x00, 0xFB}, 259},
      {"at90usb1286", 0x1FB00, {0x00, 0xFB, 0x01}, 259},
      {"mkl26z64", 0xF600, {0x00, 0x00, 0xF6, 0x00}, 577},
      {"mk20dx256", 0x3FC00, {0x00, 0x00, 0xFC, 0x03}, 1089},
      {"mk66fx1m0", 0xFFC00, {0x00, 0x00, 0xFC, 0x0F}, 1089},  // ends at the image's last byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mcu);
    hid_.Node(kNode).written.clear();
    WriteHex((c.address > 0xFFFF ? Linear(c.address >> 16) : std::string()) + Data(c.address & 0xFFFF, {0x11, 0x22}) +
             kEnd);
    ASSERT_EQ(0, TeensyUpload(c.mcu, nullptr));
    EXPECT_EQ(".." "\nBooting\nUpload success\n", Drain());
    ASSERT_EQ(3u, Written().size());

    const Bytes& first = Written()[0];  // block 0, always sent, all 0xFF here
    ASSERT_EQ(c.length, first.size());
    const size_t data_at = c.length - GetFirmwareImage().blockSize;
    for (size_t i = data_at; i < first.size(); i++) ASSERT_EQ(0xFF, first[i]) << i;

    const Bytes& block = Written()[1];
    ASSERT_EQ(c.length, block.size());
    for (size_t i = 0; i < data_at; i++) EXPECT_EQ(i < c.header.size() ? c.header[i] : 0, block[i]) << i;
    EXPECT_EQ(0x11, block[data_at]);
    EXPECT_EQ(0x22, block[data_at + 1]);
    EXPECT_EQ(0xFF, block[data_at + 2]);

    Bytes boot(c.length, 0);
    boot[1] = boot[2] = boot[3] = 0xFF;
    EXPECT_EQ(boot, Written()[2]);
  }
}

TEST_F(TeensyLoader, BlocksSent) {
  PlugBootloader();
  const struct {
    const char* what;
    const char* mcu;
    std::string file;
    std::vector<uint32_t> addresses;  // of the blocks written, boot packet left out
  } cases[] = {
      {"no data: block 0 only", "TEENSY31", kEnd, {0}},
      {"blocks of 0xFF are left out", "TEENSY31", Data(0x800, {0xFF, 0xFF}) + Data(0xC01, {0}) + kEnd, {0, 0xC00}},
      {"code beyond the image", "imxrt1062", Data(0x1000, {1}) + Linear(0x600F) + Data(0xFC00, {2}) + kEnd,
       {0, 0x1000, 0xFFC00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hid_.Node(kNode).written.clear();
    WriteHex(c.file);
    ASSERT_EQ(0, TeensyUpload(c.mcu, nullptr));
    ASSERT_EQ(c.addresses.size() + 1, Written().size());
    for (size_t i = 0; i < c.addresses.size(); i++) {
      const Bytes& b = Written()[i];
      EXPECT_EQ(c.addresses[i], b[1] | b[2] << 8 | b[3] << 16) << i;
    }
    EXPECT_EQ(std::string(c.addresses.size(), '.') + "\nBooting\nUpload success\n", Drain());
  }
}

// A bootloader that refuses the first `refusals` reports, then takes
// `accepted` ones and then no more.
class StallingBootloader final : public plat::HidBackend {
 public:
  StallingBootloader(int accepted, int refusals = 0) : accepted_(accepted), refusals_(refusals) {
    plat::SetHidBackendForTest(this);
  }
  ~StallingBootloader() override { plat::SetHidBackendForTest(nullptr); }
  std::unique_ptr<plat::HidDevice> Open(const plat::UsbHidInterface&) override {
    return std::make_unique<Device>(this);
  }
  plat::HidAccess Access(const plat::UsbHidInterface&) override { return plat::HidAccess::kAllowed; }
  int accepted_;
  int refusals_;
  int writes = 0;
  int closed = 0;
  std::vector<uint32_t> timeouts;  // of every write

 private:
  struct Device final : plat::HidDevice {
    explicit Device(StallingBootloader* owner) : owner(owner) {}
    ~Device() override { owner->closed++; }
    int32_t Read(uint8_t*, uint32_t, uint32_t) override { return 0; }
    int32_t Write(const uint8_t*, uint32_t count, uint32_t timeout_ms) override {
      owner->writes++;
      owner->timeouts.push_back(timeout_ms);
      if (owner->refusals_ > 0) {
        owner->refusals_--;
        return -1;
      }
      return owner->accepted_-- > 0 ? static_cast<int32_t>(count) : -1;
    }
    void CancelWrites() override {}
    bool SendFeatureReport(const uint8_t*, uint32_t) override { return false; }
    StallingBootloader* owner;
  };
};

TEST_F(TeensyLoader, TimeOuts) {
  // Seven blocks with data: the first five may take 45 s, later ones 0.5 s.
  std::string file;
  for (uint32_t b = 0; b < 7; b++) file += Data(b * 1024, {1});
  WriteHex(file + kEnd);
  PlugBootloader();

  const struct {
    int accepted;
    uint64_t micros;  // the time the failing block was tried for
    const char* dots;
  } cases[] = {{0, 45000000, "."}, {4, 45000000, "....."}, {5, 500000, "......"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accepted);
    StallingBootloader bootloader(c.accepted);
    g_now = 0;
    EXPECT_EQ(-4, TeensyUpload("TEENSY31", nullptr));
    EXPECT_EQ(std::string(c.dots) + "error writing to Teensy\n", Drain());
    // Tried every 10 ms until the time ran out, each try given what was
    // left of it, and closed again.
    EXPECT_GE(g_now.load(), c.micros);
    EXPECT_LE(g_now.load(), c.micros + 20000);
    EXPECT_EQ(c.accepted + static_cast<int>(c.micros / 10000) + 1, bootloader.writes);
    ASSERT_GT(bootloader.timeouts.size(), static_cast<size_t>(c.accepted + 1));
    EXPECT_EQ(c.micros / 1000, bootloader.timeouts[c.accepted]);
    EXPECT_EQ(c.micros / 1000 - 10, bootloader.timeouts[c.accepted + 1]);
    EXPECT_EQ(0u, bootloader.timeouts.back());
    EXPECT_EQ(1, bootloader.closed);
  }

  // A write that fails a few times and then goes through.
  StallingBootloader flaky(1000, 3);
  g_now = 0;
  EXPECT_EQ(0, TeensyUpload("TEENSY31", nullptr));
  EXPECT_EQ(".......\nBooting\nUpload success\n", Drain());
  EXPECT_EQ(30000u, g_now.load());
}

// On the real clock: a board that takes five blocks and then never takes
// the sixth. Each write waits out the time it is given, as the platform's
// bounded writes do.
TEST_F(TeensyLoader, StalledBlockAfterTheFirstFiveFailsWithinHalfASecond) {
  SetTeensyLoaderClockForTest(nullptr);
  std::string file;
  for (uint32_t b = 0; b < 7; b++) file += Data(b * 1024, {1});
  WriteHex(file + kEnd);
  PlugBootloader();
  fakes::FakeHidNode& node = hid_.Node(kNode);
  node.stall_after = 5;

  const int result = TeensyUpload("TEENSY31", nullptr);
  const auto failed_at = std::chrono::steady_clock::now();
  EXPECT_EQ(-4, result);
  EXPECT_EQ("......error writing to Teensy\n", Drain());
  ASSERT_EQ(7u, node.write_timeouts.size());  // five taken, then two tries of the sixth
  EXPECT_EQ(45000u, node.write_timeouts[4]);
  EXPECT_EQ(500u, node.write_timeouts[5]);
  EXPECT_EQ(0u, node.write_timeouts[6]);  // the half second is used up: the retry waits no more
  // Far from the 45 s of the first blocks, with room for a loaded machine.
  EXPECT_LT(failed_at - node.write_starts[5], std::chrono::seconds(10));
}

TEST_F(TeensyLoader, NoBootloader) {
  WriteHex(kEnd);
  EXPECT_EQ(-1, TeensyUpload("TEENSY40", nullptr));
  EXPECT_EQ("Could not open teensy, try to press the reset button\n", Drain());
  EXPECT_EQ(10000000u, g_now.load());
  EXPECT_EQ(40u, g_pauses.load());  // looked every 250 ms

  // A board named by its serial number that is not there.
  g_now = 0;
  EXPECT_EQ(-1, TeensyUpload("TEENSY40", "12345670"));
  EXPECT_EQ("No teensy found for soft reboot\nCould not reboot teensy\n", Drain());

  // A bad file stops the upload before any bootloader is looked for.
  PlugBootloader();
  WriteHex(Data(0, {1}, 1));
  EXPECT_EQ(-2, TeensyUpload("TEENSY40", nullptr));
  EXPECT_EQ("Warning, HEX parse error line 1\nerror reading intel hex file \"temp\\temp.hex\"", Drain());
  EXPECT_EQ(0, hid_.Node(kNode).opens);
}

// On the real clock: the program closing ends an upload at once, in its
// wait for the bootloader and in a block the board does not take (the
// first blocks may otherwise take 45 s each), as a failed upload ends.
TEST_F(TeensyLoader, ClosingEndsAnUploadAtOnce) {
  SetTeensyLoaderClockForTest(nullptr);
  WriteHex(Data(0, {1}) + Data(1024, {2}) + kEnd);
  struct Case {
    bool bootloader;
    int result;
    const char* output;
  } cases[] = {
      {false, -1, "Teensy upload ended: the program is closing\n"},
      {true, -4, ".Teensy upload ended: the program is closing\n"},
  };
  for (const Case& c : cases) {
    if (c.bootloader) {
      PlugBootloader();
      hid_.Node(kNode).HoldWrites(true);
    }
    auto upload = std::async(std::launch::async, [] { return TeensyUpload("TEENSY31", nullptr); });
    if (c.bootloader) {
      for (int i = 0; i < 1000 && hid_.Node(kNode).writes_begun.load() == 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_GT(hid_.Node(kNode).writes_begun.load(), 0);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // waiting for the bootloader
    }
    const auto asked = std::chrono::steady_clock::now();
    CloseTeensyUploads();
    // Far below the 10 s and 45 s it would wait otherwise; generous for a
    // loaded machine.
    const bool ended = upload.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    hid_.Node(kNode).HoldWrites(false);
    ASSERT_TRUE(ended) << c.output;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    EXPECT_EQ(c.result, upload.get());
    EXPECT_EQ(c.output, Drain());
    // An upload that begins while the program is closing does nothing.
    EXPECT_EQ(-1, TeensyUpload("TEENSY31", nullptr));
    Drain();
    OpenTeensyUploads();
  }
}

}  // namespace
