// USB serial ports, HID interfaces and the HID backend of the Windows build
// on a made-up machine (tests/unit/platform_win32/fake_machine.h): the
// records the platform gives, the port and board records the program makes
// of them, and the states of an opened interface.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "devices/port_enumeration.h"
#include "platform/hid_device.h"
#include "platform/readiness.h"
#include "platform/usb_devices.h"
#include "tests/unit/platform_win32/fake_machine.h"

namespace {

using fakes::FakeMachine;

const wchar_t kHidGuidText[] = L"{4d1e55b2-f16f-11cf-88cb-001111000030}";

// A literal's bytes, the NULs inside it included.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

std::wstring HidPath(const std::wstring& device) { return L"\\\\?\\hid#" + device + L"#" + kHidGuidText; }

// A board of two interfaces: a serial port on interface 0 and a joystick on
// interface 2, as a composite USB device shows them.
struct Leonardo {
  int device, port, hid_interface, hid;
};

Leonardo AddLeonardo(FakeMachine& m, const std::wstring& serial, const std::wstring& com) {
  Leonardo l;
  l.device = m.AddNode(L"USB\\VID_2341&PID_8036\\" + serial);
  l.port = m.AddNode(L"USB\\VID_2341&PID_8036&MI_00\\7&1a2b3c&0&0000", l.device);
  FakeMachine::Port& port = m.AddPort(l.port);
  port.port_name = com;
  port.hardware_ids = {L"USB\\VID_2341&PID_8036&REV_0100&MI_00", L"USB\\VID_2341&PID_8036&MI_00"};
  port.manufacturer = L"Arduino LLC";
  port.friendly_name = L"Arduino Leonardo (" + com + L")";
  port.symbolic_name = L"\\??\\USB#VID_2341&PID_8036&MI_00#7&1a2b3c&0&0000#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  l.hid_interface = m.AddNode(L"USB\\VID_2341&PID_8036&MI_02\\7&1a2b3c&0&0002", l.device);
  l.hid = m.AddNode(L"HID\\VID_2341&PID_8036&MI_02\\8&2f3e&0&0000", l.hid_interface);
  FakeMachine::Hid& hid = m.AddHid(l.hid, HidPath(L"vid_2341&pid_8036&mi_02#8&2f3e&0&0000"));
  hid.attributes.VendorID = 0x2341;
  hid.attributes.ProductID = 0x8036;
  hid.attributes.VersionNumber = 0x0100;
  hid.serial = serial;
  hid.manufacturer = L"Arduino LLC";
  hid.product = L"Leonardo";
  hid.usage_page = 1;
  hid.usage = 4;
  hid.input_length = 9;
  hid.output_length = 2;
  return l;
}

TEST(Win32UsbDevices, SerialPortsOfUsbDevicesWithTheirIdsNamesAndSerialNumbers) {
  FakeMachine m;
  AddLeonardo(m, L"Ab&1", L"COM3");
  // A USB-serial adapter without a serial number: the system names it.
  const int adapter = m.AddNode(L"USB\\VID_1A86&PID_7523\\5&2c3a1b&0&2");
  FakeMachine::Port& ch340 = m.AddPort(adapter);
  ch340.port_name = L"COM7";
  ch340.hardware_ids = {L"USB\\VID_1A86&PID_7523&REV_0264", L"USB\\VID_1A86&PID_7523"};
  ch340.manufacturer = L"wch.cn";
  ch340.friendly_name = L"USB-SERIAL CH340 (COM7)";
  // A vendor's own bus driver under the USB device.
  const int ftdi_device = m.AddNode(L"USB\\VID_0403&PID_6001\\A5XK3RJT");
  FakeMachine::Port& ftdi = m.AddPort(m.AddNode(L"FTDIBUS\\VID_0403+PID_6001+A5XK3RJTA\\0000", ftdi_device));
  ftdi.port_name = L"COM9";
  ftdi.hardware_ids = {L"FTDIBUS\\COMPORT&VID_0403&PID_6001"};
  // Not on the USB: the built-in port.
  m.AddPort(m.AddNode(L"ACPI\\PNP0501\\0")).port_name = L"COM1";
  // A port whose key cannot be read.
  FakeMachine::Port& locked = m.AddPort(m.AddNode(L"USB\\VID_2341&PID_0043\\9999"));
  locked.port_name = L"COM4";
  locked.key_opens = false;
  // The device's own instance part names nothing: the symbolic name, then
  // the container id stand in.
  FakeMachine::Port& symbolic = m.AddPort(m.AddNode(L"USB\\VID_2341&PID_0043\\"));
  symbolic.port_name = L"COM5";
  symbolic.symbolic_name = L"\\??\\USB#VID_2341&PID_0043#7563#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  FakeMachine::Port& container = m.AddPort(m.AddNode(L"USB\\VID_2341&PID_0043\\"));
  container.port_name = L"COM6";
  container.container_id = L"{6f8c9a2e-1111-2222-3333-444455556666}";

  const std::vector<plat::UsbSerialPort> ports = plat::ListUsbSerialPorts();
  ASSERT_EQ(ports.size(), 5u);
  EXPECT_EQ(ports[0].port, "COM3");
  EXPECT_EQ(ports[0].hardware_ids,
            Bytes("USB\\VID_2341&PID_8036&REV_0100&MI_00\0USB\\VID_2341&PID_8036&MI_00\0\0"));
  EXPECT_EQ(ports[0].manufacturer, "Arduino LLC");
  EXPECT_EQ(ports[0].friendly_name, "Arduino Leonardo (COM3)");
  // The USB device's serial number, though the port is its interface's.
  EXPECT_EQ(ports[0].serial, "Ab&1");
  EXPECT_EQ(ports[0].bus, 0u);
  EXPECT_EQ(ports[0].address, 0u);
  EXPECT_EQ(ports[1].port, "COM7");
  EXPECT_EQ(ports[1].serial, "5&2c3a1b&0&2");
  EXPECT_EQ(ports[2].port, "COM9");
  EXPECT_EQ(ports[2].serial, "A5XK3RJT");
  EXPECT_EQ(ports[2].hardware_ids, Bytes("FTDIBUS\\COMPORT&VID_0403&PID_6001\0\0"));
  EXPECT_EQ(ports[3].serial, "7563");
  EXPECT_EQ(ports[4].serial, "6f8c9a2e");
  EXPECT_EQ(ports[4].hardware_ids, std::string("\0", 1));  // none

  EXPECT_EQ(m.open_lists, 0);
  EXPECT_EQ(m.open_keys, 0);
}

TEST(Win32UsbDevices, HidInterfacesOfUsbDevicesWithWhatTheClassDriverTells) {
  FakeMachine m;
  AddLeonardo(m, L"SER1", L"COM3");
  // One collection of a Teensy, its reports numbered.
  const int teensy = m.AddNode(L"USB\\VID_16C0&PID_0483\\4567890");
  FakeMachine::Hid& seremu =
      m.AddHid(m.AddNode(L"HID\\VID_16C0&PID_0483\\6&aa&0&0000", teensy), HidPath(L"vid_16c0&pid_0483#6&aa"));
  seremu.attributes = {sizeof(HIDD_ATTRIBUTES), 0x16C0, 0x0483, 0x0280};
  seremu.serial = L"4567890";
  seremu.product = L"Teensy \u00e9";
  seremu.usage_page = 0xFFC9;
  seremu.usage = 0x04;
  seremu.input_length = 65;
  seremu.output_length = 33;
  seremu.feature_length = 5;
  seremu.report_id = 3;
  // Left out: a Bluetooth device, one that cannot be opened for queries, one
  // whose capabilities cannot be read.
  const int bluetooth = m.AddNode(L"BTHENUM\\{00001124-0000-1000-8000-00805f9b34fb}\\7&1");
  m.AddHid(m.AddNode(L"HID\\{00001124}_VID&0002045e\\8&1", bluetooth), HidPath(L"bt"));
  m.AddHid(m.AddNode(L"HID\\VID_2341&PID_0001\\1", m.AddNode(L"USB\\VID_2341&PID_0001\\A")), HidPath(L"closed"))
      .query_opens = false;
  m.AddHid(m.AddNode(L"HID\\VID_2341&PID_0002\\1", m.AddNode(L"USB\\VID_2341&PID_0002\\B")), HidPath(L"broken"))
      .caps_fail = true;

  const std::vector<plat::UsbHidInterface> hids = plat::ListUsbHidInterfaces();
  ASSERT_EQ(hids.size(), 2u);
  const plat::UsbHidInterface& joystick = hids[0];
  EXPECT_EQ(joystick.node, "\\\\?\\hid#vid_2341&pid_8036&mi_02#8&2f3e&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}");
  EXPECT_EQ(joystick.vendor, 0x2341);
  EXPECT_EQ(joystick.product, 0x8036);
  EXPECT_EQ(joystick.release, 0x0100);
  EXPECT_EQ(joystick.interface_number, 2);
  EXPECT_EQ(joystick.serial, "SER1");
  EXPECT_EQ(joystick.manufacturer, "Arduino LLC");
  EXPECT_EQ(joystick.product_name, "Leonardo");
  EXPECT_EQ(joystick.usage_page, 1);
  EXPECT_EQ(joystick.usage, 4);
  EXPECT_EQ(joystick.input_report_length, 9);
  EXPECT_EQ(joystick.output_report_length, 2);
  EXPECT_EQ(joystick.feature_report_length, 0);
  EXPECT_FALSE(joystick.numbered_reports);
  const plat::UsbHidInterface& teensy_hid = hids[1];
  EXPECT_EQ(teensy_hid.interface_number, 0);
  EXPECT_EQ(teensy_hid.product_name, "Teensy \xC3\xA9");
  EXPECT_EQ(teensy_hid.manufacturer, "");
  EXPECT_EQ(teensy_hid.usage_page, 0xFFC9);
  EXPECT_EQ(teensy_hid.feature_report_length, 5);
  EXPECT_TRUE(teensy_hid.numbered_reports);

  EXPECT_EQ(m.open_lists, 0);
  EXPECT_EQ(m.open_queries, 0);
  EXPECT_EQ(m.preparsed_held, 0);
  EXPECT_TRUE(m.Opened().empty());  // nothing opened for reading or writing
}

PortRecord* Rec(Node* node) { return static_cast<PortRecord*>(static_cast<DataNode*>(node)->data); }

// The program's records of a board seen on both sides, as on Linux: one
// record, the port's name with the HID interface's texts; the Teensy
// bootloader's serial number in the running board's form.
TEST(Win32UsbDevices, PortAndBoardRecordsMergeOneBoardIntoOneRecord) {
  FakeMachine m;
  AddLeonardo(m, L"SER1", L"COM3");
  const int loader = m.AddNode(L"USB\\VID_16C0&PID_0478\\0012D687");
  FakeMachine::Hid& bootloader =
      m.AddHid(m.AddNode(L"HID\\VID_16C0&PID_0478\\6&bb&0&0000", loader), HidPath(L"vid_16c0&pid_0478"));
  bootloader.attributes = {sizeof(HIDD_ATTRIBUTES), 0x16C0, 0x0478, 0x0100};
  bootloader.serial = L"0012D687";
  bootloader.product = L"Bootloader";
  bootloader.usage_page = 0xFF9C;
  bootloader.usage = 0x21;
  bootloader.output_length = 1089;

  DataList list;
  ListPortsAndBoards(&list);
  std::vector<PortRecord*> records;
  for (Node* n = FirstNode(&list.list); n->successor != nullptr; n = n->successor) records.push_back(Rec(n));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_STREQ(records[0]->port, "COM3");
  EXPECT_EQ(records[0]->vid, 0x2341);
  EXPECT_EQ(records[0]->pid, 0x8036);
  EXPECT_EQ(records[0]->bcdDevice, 0x0100);
  EXPECT_EQ(records[0]->mi, 0);
  EXPECT_STREQ(records[0]->serial, "SER1");
  EXPECT_STREQ(records[0]->friendlyName, "Leonardo");
  EXPECT_STREQ(records[1]->port, "");
  EXPECT_STREQ(records[1]->serial, "12345670");
  EXPECT_STREQ(records[1]->friendlyName, "Bootloader");

  // Filter mode finds the port by serial number without regard to case.
  char name[kPortNameCapacity] = "x";
  EXPECT_EQ(EnumSerialPorts(name, sizeof name, "ser1", nullptr), 1u);
  EXPECT_STREQ(name, "COM3");
  EXPECT_EQ(m.open_lists, 0);
  EXPECT_EQ(m.open_keys, 0);
}

// A Teensy found through its serial-emulation interface takes the soft
// reboot as a feature report, sent at the interface's feature length.
TEST(Win32UsbDevices, SoftRebootOfATeensyGoesAsAFeatureReport) {
  FakeMachine m;
  const int teensy = m.AddNode(L"USB\\VID_16C0&PID_0483\\4567890");
  FakeMachine::Hid& seremu =
      m.AddHid(m.AddNode(L"HID\\VID_16C0&PID_0483&MI_01\\6&aa", m.AddNode(L"USB\\VID_16C0&PID_0483&MI_01\\5&x", teensy)),
               HidPath(L"vid_16c0&pid_0483&mi_01#6&aa"));
  seremu.attributes = {sizeof(HIDD_ATTRIBUTES), 0x16C0, 0x0483, 0x0280};
  seremu.serial = L"4567890";
  seremu.usage_page = 0xFFC9;
  seremu.usage = 0x04;
  seremu.input_length = 65;
  seremu.output_length = 33;
  seremu.feature_length = 9;

  EXPECT_TRUE(SoftReboot("4567890"));
  ASSERT_EQ(m.Opened().size(), 1u);
  const FakeMachine::Io* io = m.Opened()[0];
  EXPECT_EQ(io->flags & FILE_FLAG_OVERLAPPED, static_cast<DWORD>(FILE_FLAG_OVERLAPPED));
  EXPECT_EQ(io->share, static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE));
  ASSERT_EQ(io->features.size(), 1u);
  EXPECT_EQ(io->features[0], (std::vector<uint8_t>{0x00, 0xA9, 0x45, 0xC2, 0x6B, 0, 0, 0, 0}));
  EXPECT_TRUE(io->closed);
}

// An opened interface, with a read kept pending behind its wait handle.
class Win32HidDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const int device = m_.AddNode(L"USB\\VID_2341&PID_8036\\SER1");
    FakeMachine::Hid& hid = m_.AddHid(m_.AddNode(L"HID\\VID_2341&PID_8036\\1", device), HidPath(L"pad"));
    hid.attributes = {sizeof(HIDD_ATTRIBUTES), 0x2341, 0x8036, 1};
    hid.usage_page = 1;
    hid.usage = 4;
    hid.input_length = 9;
    hid.output_length = 65;
    hid.feature_length = 5;
    const auto hids = plat::ListUsbHidInterfaces();
    ASSERT_EQ(hids.size(), 1u);
    interface_ = hids[0];
    device_ = plat::GetHidBackend().Open(interface_);
    ASSERT_NE(device_, nullptr);
    io_ = m_.LastOpened();
  }

  bool Readable(uint32_t timeout_ms) {
    const plat::WaitHandle handle = device_->ReadHandle();
    return plat::WaitForReadable(&handle, 1, timeout_ms);
  }

  FakeMachine m_;
  plat::UsbHidInterface interface_;
  std::unique_ptr<plat::HidDevice> device_;
  FakeMachine::Io* io_ = nullptr;
};

TEST_F(Win32HidDeviceTest, ReportsArriveBehindTheWaitHandleInOrder) {
  ASSERT_NE(device_->ReadHandle(), plat::kNoWaitHandle);
  EXPECT_FALSE(Readable(0));
  uint8_t buffer[16];
  EXPECT_EQ(device_->Read(buffer, sizeof buffer, 0), 0);
  EXPECT_EQ(device_->Read(buffer, sizeof buffer, 30), 0);  // nothing within the time-out; the read stays

  m_.Deliver(io_, {0, 1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_TRUE(Readable(0));
  ASSERT_EQ(device_->Read(buffer, sizeof buffer, 0), 9);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 9), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_FALSE(Readable(0));  // the next read waits again
}

TEST_F(Win32HidDeviceTest, ReportsKeptByTheDriverComeOnePerReadCutToTheBuffer) {
  // The pending read takes the first; the next two wait in the driver.
  m_.Deliver(io_, {0, 10, 11, 12, 13, 14, 15, 16, 17});
  m_.Deliver(io_, {0, 20});
  m_.Deliver(io_, {0, 30});
  uint8_t buffer[3];
  ASSERT_EQ(device_->Read(buffer, sizeof buffer, 0), 3);
  EXPECT_EQ(buffer[1], 10);
  ASSERT_EQ(device_->Read(buffer, sizeof buffer, 0), 2);  // already done when asked for
  EXPECT_EQ(buffer[1], 20);
  EXPECT_TRUE(Readable(0));
  ASSERT_EQ(device_->Read(buffer, sizeof buffer, 0), 2);
  EXPECT_EQ(buffer[1], 30);
  EXPECT_FALSE(Readable(0));
}

TEST_F(Win32HidDeviceTest, WritesGoAtTheOutputLengthAndATimedOutOneIsWaitedForNext) {
  uint8_t report[10] = {0, 'h', 'i'};
  EXPECT_EQ(device_->Write(report, 10, 1000), 10);
  ASSERT_EQ(io_->written.size(), 1u);
  ASSERT_EQ(io_->written[0].size(), 65u);  // completed with zeros
  EXPECT_EQ(io_->written[0][1], 'h');
  EXPECT_EQ(io_->written[0][64], 0);
  uint8_t too_long[66] = {};
  EXPECT_EQ(device_->Write(too_long, sizeof too_long, 1000), -1);
  EXPECT_EQ(device_->Write(report, 0, 1000), -1);
  EXPECT_EQ(io_->written.size(), 1u);

  // The device does not take the report in time: it stays pending.
  io_->write_mode = FakeMachine::Io::WriteMode::pending;
  EXPECT_EQ(device_->Write(report, 3, 20), plat::kHidWriteTimedOut);
  EXPECT_EQ(io_->written.size(), 2u);
  // The next write waits for it first, within its own time-out: still
  // pending, so nothing new goes.
  EXPECT_EQ(device_->Write(report, 3, 20), plat::kHidWriteTimedOut);
  EXPECT_EQ(io_->written.size(), 2u);
  // Once it is taken, the next write goes.
  m_.CompleteWrite(io_);
  io_->write_mode = FakeMachine::Io::WriteMode::at_once;
  EXPECT_EQ(device_->Write(report, 3, 20), 3);
  EXPECT_EQ(io_->written.size(), 3u);

  // Feature reports go at the feature length.
  const uint8_t feature[3] = {0, 0xA9, 0x45};
  EXPECT_TRUE(device_->SendFeatureReport(feature, sizeof feature));
  EXPECT_EQ(io_->features.back(), (std::vector<uint8_t>{0, 0xA9, 0x45, 0, 0}));
  const uint8_t long_feature[6] = {};
  EXPECT_FALSE(device_->SendFeatureReport(long_feature, sizeof long_feature));
}

TEST_F(Win32HidDeviceTest, CancelledWritesGiveUpAtOnce) {
  // A write the device does not take waits for its caller's time-out, unless
  // another thread cancels the writes (the program is closing).
  io_->write_mode = FakeMachine::Io::WriteMode::pending;
  const uint8_t report[2] = {0, 1};
  std::thread canceller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    device_->CancelWrites();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(device_->Write(report, sizeof report, 60000), plat::kHidWriteTimedOut);
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // Every later write gives up at once, whatever its time-out.
  m_.CompleteWrite(io_);
  io_->write_mode = FakeMachine::Io::WriteMode::at_once;
  const size_t written = io_->written.size();
  EXPECT_EQ(device_->Write(report, sizeof report, 60000), plat::kHidWriteTimedOut);
  EXPECT_EQ(io_->written.size(), written);
}

TEST_F(Win32HidDeviceTest, AnUnpluggedDeviceWakesItsWaiterAndIsGone) {
  m_.Unplug(io_);
  EXPECT_TRUE(Readable(0));
  uint8_t buffer[9];
  EXPECT_EQ(device_->Read(buffer, sizeof buffer, 0), -1);
  EXPECT_TRUE(Readable(0));  // stays set: every later look tells
  EXPECT_EQ(device_->Read(buffer, sizeof buffer, 100), -1);
  const uint8_t report[2] = {0, 1};
  EXPECT_EQ(device_->Write(report, sizeof report, 100), plat::kHidDeviceGone);
  io_->write_mode = FakeMachine::Io::WriteMode::failing;
  io_->gone = false;
  io_->write_error = ERROR_GEN_FAILURE;
  EXPECT_EQ(device_->Write(report, sizeof report, 100), -1);  // a failure that is no unplug
}

TEST_F(Win32HidDeviceTest, ClosingCancelsWhatIsUnderWayAndClosesTheHandle) {
  io_->write_mode = FakeMachine::Io::WriteMode::pending;
  const uint8_t report[2] = {0, 1};
  EXPECT_EQ(device_->Write(report, sizeof report, 10), plat::kHidWriteTimedOut);
  ASSERT_NE(io_->read, nullptr);
  ASSERT_NE(io_->write, nullptr);
  device_.reset();
  EXPECT_EQ(io_->read, nullptr);
  EXPECT_EQ(io_->write, nullptr);
  EXPECT_TRUE(io_->closed);
}

TEST_F(Win32HidDeviceTest, AccessIsToldByOpeningForReadingAndWriting) {
  EXPECT_EQ(plat::GetHidBackend().Access(interface_), plat::HidAccess::kAllowed);
  m_.hids_[0].open_error = ERROR_ACCESS_DENIED;  // a keyboard the system keeps to itself
  EXPECT_EQ(plat::GetHidBackend().Access(interface_), plat::HidAccess::kDenied);
  EXPECT_EQ(plat::GetHidBackend().Open(interface_), nullptr);
  plat::UsbHidInterface gone = interface_;
  gone.node = "\\\\?\\hid#gone";
  EXPECT_EQ(plat::GetHidBackend().Access(gone), plat::HidAccess::kMissing);
  for (const FakeMachine::Io* io : m_.Opened()) {
    if (io != io_) {
      EXPECT_TRUE(io->closed);
    }
  }
}

}  // namespace
