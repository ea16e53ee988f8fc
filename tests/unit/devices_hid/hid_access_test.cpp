// Opening HID interfaces by usage and serial number, writing reports to them,
// reading their answers, and the list of devices the page opened.
#include "devices/hid_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/unit/devices_hid/hid_fixture.h"

namespace hidtest {
namespace {

const char* const kNodes[] = {"hidraw0", "hidraw1", "hidraw2", "hidraw3", "hidraw4", "hidraw5"};

class HidAccessTest : public HidFixture {
 protected:
  void SetUp() override {
    HidFixture::SetUp();
    const enumtest::UsbDevice board = {.name = "1-1", .vendor = 0x2341, .product = 0x8036, .serial = "AB12"};
    tree_.AddHidraw(board, 0, "hidraw0", enumtest::Collection(0x01, 0x06, 8, 1));   // keyboard
    tree_.AddHidraw(board, 1, "hidraw1", enumtest::Collection(0x01, 0x04, 16, 64));  // joystick, 65-byte reports
    tree_.AddHidraw({.name = "1-2", .vendor = 0x16C0, .product = 0x0486, .serial = "AB12"}, 0, "hidraw2",
                    enumtest::Collection(0x01, 0x04, 8, 8));
    tree_.AddHidraw({.name = "1-3", .vendor = 0x16C0, .product = 0x0487, .serial = "Z\xC3\xA9" "9"}, 0, "hidraw3",
                    enumtest::Collection(0xFF00, 0x01, 64, 64, 3));  // numbered reports, id 3
    tree_.AddHidraw({.name = "1-4", .vendor = 0x1209, .product = 0x0001, .serial = ""}, 0, "hidraw4",
                    enumtest::Collection(0xFFAB, 0x0200, 4, 0));  // no output report
  }

  // The node a handle writes to: one report goes through it, and the node
  // whose log shows it is the one.
  std::string NodeOf(HidHandle* handle) {
    const uint8_t probe[] = {0x00, 0x7E};
    if (HidWriteReport(handle, probe, sizeof probe) <= 0) return "<write failed>";
    std::string found;
    for (const char* node : kNodes) {
      auto& written = hid_.Node(node).written;
      if (!written.empty()) found += node;
      written.clear();
    }
    return found;
  }
};

TEST_F(HidAccessTest, OpensTheFirstInterfaceOfTheUsageAndExactSerial) {
  struct Case {
    uint16_t vendor, product, page, usage;
    const char* serial;
    const char* node;  // "" for none
  } cases[] = {
      {0, 0, 0x01, 0x04, "AB12", "hidraw1"},  // the first joystick interface of any vendor
      {0x16C0, 0, 0x01, 0x04, "AB12", "hidraw2"},
      {0, 0x0486, 0x01, 0x04, nullptr, "hidraw2"},
      {0, 0, 0x01, 0x04, nullptr, "hidraw1"},
      {0, 0, 0x01, 0x06, "AB12", "hidraw0"},
      {0, 0, 0x01, 0x04, "ab12", ""},  // case matters
      {0, 0, 0x01, 0x05, "AB12", ""},
      {0x2341, 0x0486, 0x01, 0x04, "AB12", ""},
      {0, 0, 0xFF00, 0x01, "Z\xC3\xA9" "9", "hidraw3"},  // vendor page, UTF-8 serial
      {0, 0, 0x0000, 0x01, "Z\xC3\xA9" "9", ""},         // the page is not cut to its low byte
      {0, 0, 0xFF00, 0x01, "Z\xE9" "9", ""},             // not UTF-8: matches nothing
      {0, 0, 0xFF00, 0x01, "Z\xC3", ""},
      {0, 0, 0xFFAB, 0x0200, "", "hidraw4"},  // an empty serial is a device without one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.node) + " " + std::to_string(c.page) + "/" + std::to_string(c.usage) + " " +
                 (c.serial != nullptr ? c.serial : "(any)"));
    HidHandle* handle = HidOpenMatching(c.vendor, c.product, c.page, c.usage, c.serial);
    if (*c.node == '\0') {
      EXPECT_EQ(handle, nullptr);
      EXPECT_STREQ(HidOpenError(), "Device with requested VID/PID/(SerialNumber) not found");
      continue;
    }
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(HidOpenError(), nullptr);
    EXPECT_EQ(NodeOf(handle), c.node);
    HidClose(handle);
  }

  // The matching interface refuses to open: nothing else is tried.
  hid_.Node("hidraw1").refuse_open = true;
  EXPECT_EQ(HidOpenMatching(0, 0, 0x01, 0x04, "AB12"), nullptr);
}

TEST_F(HidAccessTest, NothingToOpenWithoutInterfaces) {
  enumtest::SysfsTree empty;
  EXPECT_EQ(HidOpenMatching(0, 0, 0x01, 0x04, nullptr), nullptr);
}

TEST_F(HidAccessTest, WritesExactlyOneOutputReport) {
  HidHandle* handle = HidOpenMatching(0x2341, 0, 0x01, 0x04, nullptr);  // 65-byte output reports
  ASSERT_NE(handle, nullptr);
  auto& written = hid_.Node("hidraw1").written;
  std::vector<uint8_t> data(70);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i + 1);

  EXPECT_EQ(HidWriteReport(handle, data.data(), 10), 65);
  ASSERT_EQ(written.size(), 1u);
  std::vector<uint8_t> padded(data.begin(), data.begin() + 10);
  padded.resize(65, 0);
  EXPECT_EQ(written[0], padded);

  EXPECT_EQ(HidWriteReport(handle, data.data(), 70), 65);  // longer data is cut
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[1], std::vector<uint8_t>(data.begin(), data.begin() + 65));

  EXPECT_EQ(HidWriteReport(handle, data.data(), 0), -1);
  EXPECT_EQ(HidWriteReport(handle, nullptr, 4), -1);
  EXPECT_STREQ(handle->error, "Zero buffer/length");
  EXPECT_EQ(written.size(), 2u);

  hid_.Node("hidraw1").fail_io = true;
  EXPECT_EQ(HidWriteReport(handle, data.data(), 10), -1);
  hid_.Node("hidraw1").gone = true;
  EXPECT_EQ(HidWriteReport(handle, data.data(), 10), kHidDeviceNotConnected);
  HidClose(handle);

  // An interface without output reports gets the data as it is.
  handle = HidOpenMatching(0, 0, 0xFFAB, 0x0200, nullptr);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(HidWriteReport(handle, data.data(), 3), 3);
  EXPECT_EQ(hid_.Node("hidraw4").written.back().size(), 3u);
  HidClose(handle);
}

TEST_F(HidAccessTest, ReadsHandOutTheReportIdOnlyWhenReportsAreNumbered) {
  HidHandle* plain = HidOpenMatching(0x2341, 0, 0x01, 0x04, nullptr);
  HidHandle* numbered = HidOpenMatching(0, 0, 0xFF00, 0x01, nullptr);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(numbered, nullptr);
  hid_.Node("hidraw1").input = {{0x00, 'a', 'b', 'c'}, {0x00, 'd', 'e', 'f'}};
  hid_.Node("hidraw3").input = {{0x03, 'x'}};
  uint8_t buffer[8] = {};

  EXPECT_EQ(HidReadTimeout(plain, buffer, sizeof buffer, 100), 3);
  EXPECT_EQ(std::memcmp(buffer, "abc", 3), 0);
  EXPECT_EQ(HidReadTimeout(plain, buffer, 2, 100), 2);  // cut to the buffer
  EXPECT_EQ(std::memcmp(buffer, "de", 2), 0);
  EXPECT_EQ(HidReadTimeout(plain, buffer, sizeof buffer, 100), 0);  // nothing came
  EXPECT_EQ(hid_.Node("hidraw1").read_timeouts.back(), 100u);
  EXPECT_EQ(HidReadTimeout(numbered, buffer, sizeof buffer, 100), 2);
  EXPECT_EQ(buffer[0], 0x03);
  EXPECT_EQ(buffer[1], 'x');
  hid_.Node("hidraw3").fail_io = true;
  EXPECT_EQ(HidReadTimeout(numbered, buffer, sizeof buffer, 100), -1);
  HidClose(plain);
  HidClose(numbered);
}

TEST_F(HidAccessTest, OpenReadsTheRequest) {
  struct Case {
    const char* request;
    const char* node;  // "" when Open fails
    uint16_t page, usage;
    uint8_t report_id;
  } cases[] = {
      {R"({"sn":"AB12"})", "hidraw1", 1, 4, 0},
      {R"({"sn":"AB12","usage":6})", "hidraw0", 1, 6, 0},
      {R"({"sn":"AB12","report_id":261})", "hidraw1", 1, 4, 5},
      {R"({"sn":"Z\u00e99","usage_page":65280,"usage":1})", "hidraw3", 0xFF00, 1, 0},
      {R"({"sn":"Z\u00e99","usage_page":65536,"usage":1})", "", 0, 1, 0},  // beyond 16 bits
      {R"({"sn":"ab12"})", "", 1, 4, 0},
      {R"({"SN":"AB12"})", "", 1, 4, 0},  // member names are case-sensitive
      {R"({"sn":12})", "", 1, 4, 0},
      {"{}", "", 1, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    CHidDevice* device = OpenDevice(c.request);
    if (*c.node == '\0') {
      EXPECT_EQ(device, nullptr);
      continue;
    }
    ASSERT_NE(device, nullptr);
    EXPECT_STREQ(device->name, "HID");
    EXPECT_EQ(device->usagePage, c.page);
    EXPECT_EQ(device->usage, c.usage);
    EXPECT_EQ(device->reportId, c.report_id);
    EXPECT_EQ(NodeOf(device->device), c.node);
    EXPECT_EQ(device->Close(), 1);
    EXPECT_EQ(device->Close(), 0);
    DeleteHidDevice(device);
  }

  // A serial number of 127 characters still fits, one of 128 does not.
  tree_.AddHidraw({.name = "1-5", .vendor = 0x1209, .product = 0x0002, .serial = std::string(127, 'S')}, 0,
                  "hidraw5", enumtest::Collection(0x01, 0x04, 8, 8));
  CHidDevice* device = OpenDevice("{\"sn\":\"" + std::string(127, 'S') + "\"}");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->Close(), 1);
  DeleteHidDevice(device);
  EXPECT_EQ(OpenDevice("{\"sn\":\"" + std::string(128, 'S') + "\"}"), nullptr);
}

TEST_F(HidAccessTest, WritesPutTheReportIdInFront) {
  CHidDevice* device = OpenDevice(R"({"sn":"AB12","report_id":5})");
  ASSERT_NE(device, nullptr);
  auto& written = hid_.Node("hidraw1").written;
  std::vector<uint8_t> data(100);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(0x80 + i);

  // The id and the first 63 bytes, completed to the 65-byte report.
  EXPECT_EQ(device->Write(data.data(), 100), 65);
  std::vector<uint8_t> expected(65, 0);
  expected[0] = 0x05;
  std::copy(data.begin(), data.begin() + 63, expected.begin() + 1);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], expected);
  EXPECT_EQ(device->Write(nullptr, 0), 65);  // the id alone
  EXPECT_EQ(written[1][0], 0x05);

  // Report id 0: the data goes as it is, its first byte being the id.
  device->reportId = 0;
  EXPECT_EQ(device->Write(data.data(), 2), 65);
  EXPECT_EQ(written[2][0], 0x80);
  EXPECT_EQ(written[2][1], 0x81);
  EXPECT_EQ(device->Write(data.data(), 0), -1);

  hid_.Node("hidraw1").gone = true;
  EXPECT_EQ(device->Write(data.data(), 2), kHidDeviceNotConnected);
  device->Close();
  EXPECT_EQ(device->Write(data.data(), 2), 0);
  DeleteHidDevice(device);
}

TEST_F(HidAccessTest, ListIsSearchedBySerialWithoutRegardToCase) {
  CHidDevice* first = OpenDevice(R"({"sn":"AB12"})");
  CHidDevice* second = OpenDevice(R"({"sn":"Z\u00e99","usage_page":65280,"usage":1})");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(ListHidDevice(first, Slot(0)), nullptr);
  ASSERT_NE(ListHidDevice(second, Slot(1)), nullptr);
  EXPECT_EQ(first->client, Slot(0));

  ObtainSemaphore(&HidDeviceList().lock);
  EXPECT_EQ(FindHidDevice("ab12"), first);
  EXPECT_EQ(FindHidDevice("AB12"), first);
  EXPECT_EQ(FindHidDevice("Z\xC3\xA9" "9"), second);
  EXPECT_EQ(FindHidDevice("AB1"), nullptr);
  DataNode* node = FindHidDeviceNode("ab12");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->data, first);
  RemoveHidDeviceNode(node);  // closes and deletes the device
  EXPECT_EQ(FindHidDevice("AB12"), nullptr);
  ReleaseSemaphore(&HidDeviceList().lock);
  EXPECT_EQ(ListedCount(), 1u);

  FreeHidDeviceList();
  EXPECT_EQ(ListedCount(), 0u);
}

TEST_F(HidAccessTest, PumpSendsInputToAReadyClientAndDropsFailedDevices) {
  CHidDevice* joystick = OpenDevice(R"({"sn":"AB12"})");
  CHidDevice* vendor = OpenDevice(R"({"sn":"Z\u00e99","usage_page":65280,"usage":1})");
  ASSERT_NE(joystick, nullptr);
  ASSERT_NE(vendor, nullptr);
  ListHidDevice(joystick, Slot(2));
  ListHidDevice(vendor, Slot(3));
  hid_.Node("hidraw1").input = {{0x00, 'h', 'i', '"'}, {0x00, 'x'}};
  hid_.Node("hidraw3").input = {{0x03, 0xFF}};

  HidPumpPass();
  std::vector<Frame> frames = TakeFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].slot, Slot(2));
  EXPECT_EQ(frames[0].text, R"({"result":3,"serial_number":"AB12","usage_page":1,"usage":4,"buffer":"hi%22"})");
  EXPECT_EQ(frames[1].slot, Slot(3));
  EXPECT_EQ(frames[1].text,
            "{\"result\":2,\"serial_number\":\"Z\xC3\xA9" "9\",\"usage_page\":65280,\"usage\":1,\"buffer\":\"%03%ff\"}");
  EXPECT_EQ(hid_.Node("hidraw1").read_timeouts.back(), 100u);

  // A client that is not ready misses the frame; the input is gone all the same.
  g_clientReady = false;
  HidPumpPass();
  g_clientReady = true;
  HidPumpPass();
  EXPECT_TRUE(TakeFrames().empty());
  EXPECT_EQ(ListedCount(), 2u);

  // A failing device leaves the list; the walk goes on with the next one.
  hid_.Node("hidraw1").gone = true;
  hid_.Node("hidraw3").input = {{0x03, 0x01}};
  HidPumpPass();
  EXPECT_EQ(TakeFrames().size(), 1u);
  EXPECT_EQ(ListedCount(), 1u);
  ObtainSemaphore(&HidDeviceList().lock);
  EXPECT_EQ(FindHidDevice("AB12"), nullptr);
  ReleaseSemaphore(&HidDeviceList().lock);

  // A closed device is not read.
  vendor->Close();
  EXPECT_EQ(vendor->Pump(), 0);
}

TEST_F(HidAccessTest, ExitHookWithoutPumpFreesTheList) {
  CHidDevice* device = OpenDevice(R"({"sn":"AB12"})");
  ASSERT_NE(device, nullptr);
  ListHidDevice(device, Slot(0));
  ASSERT_EQ(HidDeviceList().thread, nullptr);
  StopHidPump();
  EXPECT_EQ(ListedCount(), 0u);
  StopHidPump();  // again at exit: nothing left to do
}

// The hidraw backend tells a node that has left the device folder from a
// write that merely failed. /dev/full stands in for a device: every write to
// it fails.
TEST(HidrawGoneTest, AWriteToANodeThatHasGoneIsReportedAsGone) {
  testsupport::TempDir dev;
  ASSERT_EQ(symlink("/dev/full", dev.File("hidraw0").c_str()), 0);
  setenv("QUORVANE_DEV_ROOT", dev.path().c_str(), 1);
  plat::UsbHidInterface hid;
  hid.node = "hidraw0";
  std::unique_ptr<plat::HidDevice> device = plat::GetHidBackend().Open(hid);
  unsetenv("QUORVANE_DEV_ROOT");
  ASSERT_TRUE(device);
  const uint8_t report[] = {0x00, 0x01};
  EXPECT_EQ(device->Write(report, sizeof report, 1000), -1);
  ASSERT_EQ(unlink(dev.File("hidraw0").c_str()), 0);
  EXPECT_EQ(device->Write(report, sizeof report, 1000), plat::kHidDeviceGone);
}

// A device that never takes its report: a named pipe stands in for the
// node, filled so that no report fits. The write gives up after its second;
// so does the next one, behind the first that is still under way; closing
// does not wait for either; once the pipe has room, writing works again.
TEST(HidrawStallTest, AWriteThatIsNeverTakenGivesUpWithinItsSecond) {
  testsupport::TempDir dev;
  ASSERT_EQ(mkfifo(dev.File("hidraw0").c_str(), 0600), 0);
  const int peer = open(dev.File("hidraw0").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(peer, 0);
  fcntl(peer, F_SETPIPE_SZ, 4096);
  const std::vector<uint8_t> fill(4096, 0xAA);
  while (write(peer, fill.data(), fill.size()) > 0) {
  }
  while (write(peer, fill.data(), 1) > 0) {
  }
  setenv("QUORVANE_DEV_ROOT", dev.path().c_str(), 1);
  plat::UsbHidInterface hid;
  hid.node = "hidraw0";
  auto* handle = new HidHandle;
  handle->device = plat::GetHidBackend().Open(hid);
  handle->outputReportLength = 65;
  unsetenv("QUORVANE_DEV_ROOT");
  ASSERT_TRUE(handle->device);

  const uint8_t data[] = {0x00, 'h', 'i'};
  for (int attempt = 0; attempt < 2; attempt++) {
    SCOPED_TRACE(attempt);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HidWriteReport(handle, data, sizeof data), -1);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_STREQ(handle->error, "hid_write/WaitForSingleObject");
    // Well short of the two seconds a write that waited out the one before
    // it and then its own second would take, with room for a loaded machine.
    EXPECT_LT(waited, std::chrono::milliseconds(1900));
    EXPECT_GE(waited, std::chrono::milliseconds(950));
  }

  // Room again: the report left behind goes first, then a new one.
  std::vector<uint8_t> drained(8192);
  while (read(peer, drained.data(), drained.size()) > 0) {
  }
  EXPECT_EQ(HidWriteReport(handle, data, sizeof data), 65);

  while (write(peer, fill.data(), 1) > 0) {
  }
  EXPECT_EQ(HidWriteReport(handle, data, sizeof data), -1);
  const auto closing = std::chrono::steady_clock::now();
  HidClose(handle);
  // Short of the second the stuck write was given.
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::milliseconds(900));
  close(peer);
}

}  // namespace
}  // namespace hidtest
