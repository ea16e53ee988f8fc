// Serial-port and board enumeration on a small device tree; HID interfaces
// are opened through the fake backend, serial ports are pseudo-terminals.
#include "devices/port_enumeration.h"

#include "Exec/exec_base.h"

#include <pty.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devices/stdout_text.h"
#include "tests/fakes/fake_hid_backend.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/devices/drain_command_output.h"
#include "tests/unit/devices_enum/sysfs_tree.h"

namespace {

using enumtest::Collection;
using enumtest::SysfsTree;
using enumtest::UsbDevice;

std::vector<std::string> g_logged;
void KeepLogLine(const char* text) { g_logged.emplace_back(text); }

// Each node of the port list is a DataNode whose data points to a PortRecord; the cast depends on
// that and on no other node kind being in the list.
PortRecord* Rec(Node* node) { return static_cast<PortRecord*>(static_cast<DataNode*>(node)->data); }

// Walks from FirstNode and stops at the first node whose successor is null, without reading it, so
// records come back in list order.
std::vector<PortRecord*> Records(DataList& list) {
  std::vector<PortRecord*> out;
  for (Node* n = FirstNode(&list.list); n->successor != nullptr; n = n->successor) out.push_back(Rec(n));
  return out;
}

// Port names in list order, so a test can check both which ports are listed and in what order.
std::vector<std::string> Ports(DataList& list) {
  std::vector<std::string> out;
  for (PortRecord* r : Records(list)) out.push_back(r->port);
  return out;
}

// Gives null when FindPortRecordBySerial finds no node, which lets tests assert that a board is
// absent.
PortRecord* BySerial(DataList& list, const char* serial) {
  DataNode* node = FindPortRecordBySerial(&list, serial);
  return node != nullptr ? Rec(node) : nullptr;
}

// The serial "Ab&1" is listed as "Ab-1", and the filter finds the board under either form. Bus 1
// comes from the UsbDevice default.
const UsbDevice kLeonardo{.name = "1-1", .vendor = 0x2341, .product = 0x8036, .release = 0x0100,
                          .serial = "Ab&1", .manufacturer = "Arduino LLC", .product_name = "Leonardo",
                          .address = 5};

// The serial-port side: accepted vendors, serial numbers and left-out
// interfaces.
class SerialEnumerationTest : public ::testing::Test {
 protected:
  // Builds six ports: three are listed, and the others are left out by vendor, by lack of a USB
  // device, or by interface number.
  void SetUp() override {
    tree_.AddSerialPort(kLeonardo, 0, "ttyACM0");
    // A USB-serial adapter without a serial number.
    tree_.AddSerialPort({.name = "1-2", .vendor = 0x1A86, .product = 0x7523, .serial = ""}, 0, "ttyUSB0",
                        /*usb_serial=*/true);
    // Vendor 0x1234 is not accepted, so ttyACM1 is neither listed nor found by the filter "Other".
    tree_.AddSerialPort({.name = "1-4", .vendor = 0x1234, .product = 0x0001, .serial = "Other"}, 0, "ttyACM1");
    // A built-in port with no USB device behind it never reaches the list.
    tree_.AddPlainPort("ttyS0");
    // Two interfaces of one board; interface 4 is left out of the list. Its
    // product name is long and not ASCII.
    std::string long_name;
    // 40 two-byte characters give 80 bytes. A 63-byte cut would end inside the 32nd character, so
    // the name keeps 31 whole characters, which is 62 bytes.
    for (int i = 0; i < 40; i++) long_name += "\xC3\xA9";
    UsbDevice feather{.name = "1-3", .vendor = 0x239A, .product = 0x0013, .serial = "Q13",
                      .product_name = long_name};
    // Interface 4 is added before interface 0. The list holds only the interface 0 port, ttyACM10,
    // but the filter "q13" answers ttyACM2.
    tree_.AddSerialPort(feather, 4, "ttyACM2");
    tree_.AddSerialPort(feather, 0, "ttyACM10");
  }

  // For the fixture's life the enumeration reads this tree: the constructor points
  // QUORVANE_SYSFS_ROOT at it and the destructor clears the variable.
  SysfsTree tree_;
};

TEST_F(SerialEnumerationTest, ListModeListsPortsOfAcceptedVendorsOnly) {
  DataList list;
  // List mode takes no name buffer, no capacity and no filter; it returns 0 and fills the list.
  // The expected order follows port names, not the order the tree was built in.
  EXPECT_EQ(EnumSerialPorts(nullptr, 0, nullptr, &list), 0u);
  ASSERT_EQ(Ports(list), (std::vector<std::string>{"ttyACM0", "ttyACM10", "ttyUSB0"}));

  std::vector<PortRecord*> r = Records(list);
  // The node name is the port name itself, not the friendly name.
  EXPECT_STREQ(FirstNode(&list.list)->name, "ttyACM0");
  EXPECT_EQ(r[0]->vid, 0x2341);
  EXPECT_EQ(r[0]->pid, 0x8036);
  EXPECT_EQ(r[0]->bcdDevice, 0x0100);
  EXPECT_EQ(r[0]->mi, 0);
  EXPECT_STREQ(r[0]->serial, "Ab-1");
  EXPECT_STREQ(r[0]->manufacturer, "Arduino LLC");
  EXPECT_STREQ(r[0]->friendlyName, "Leonardo (ttyACM0)");
  EXPECT_EQ(r[0]->usbBus, 1u);
  EXPECT_EQ(r[0]->usbAddress, 5u);

  // The name is cut to 63 bytes without splitting a character.
  EXPECT_EQ(std::strlen(r[1]->friendlyName), 62u);
  EXPECT_EQ(r[1]->vid, 0x239A);
  EXPECT_EQ(r[1]->mi, 0);

  // No serial number: the place on the bus stands in.
  EXPECT_STREQ(r[2]->serial, "1-2");
  EXPECT_EQ(r[2]->vid, 0x1A86);
}

// In filter mode the port name goes into the caller's buffer, and the result is 1 on a match and 0
// otherwise.
TEST_F(SerialEnumerationTest, FilterModeFindsThePortBySerialNumber) {
  struct Case {
    const char* filter;
    uint32_t capacity;
    uint32_t result;
    const char* port;
  } cases[] = {
      {"ab&1", kPortNameCapacity, 1, "ttyACM0"},  // case does not matter
      {"AB-1", kPortNameCapacity, 1, "ttyACM0"},  // the form the list shows
      {"q13", kPortNameCapacity, 1, "ttyACM2"},   // left out of the list, found here
      {"1-2", kPortNameCapacity, 1, "ttyUSB0"},
      {"Other", kPortNameCapacity, 0, nullptr},   // vendor not accepted
      {"nope", kPortNameCapacity, 0, nullptr},
      {"", kPortNameCapacity, 0, nullptr},
      {"Ab&1", 7, 0, nullptr},                     // the name does not fit
  };
  // "ttyACM0" needs 8 bytes with its terminator, so the capacity 7 case returns 0 even though the
  // serial matches.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    char name[kPortNameCapacity] = "x";
    EXPECT_EQ(EnumSerialPorts(name, c.capacity, c.filter, nullptr), c.result);
    if (c.port != nullptr) {
      EXPECT_STREQ(name, c.port);
    }
  }
  // A match with no buffer to write into still returns 0.
  EXPECT_EQ(EnumSerialPorts(nullptr, 0, "ab&1", nullptr), 0u);  // found, but no buffer
}

// Per the cases, a port counts as new when its name is missing from the earlier list or its name
// is reused with another USB address. An empty earlier list makes the first later port new.
TEST(PortRecordTest, FindNewPortComparesNameAndUsbDevice) {
  struct Port {
    const char* name;
    uint32_t address;
  };
  struct Case {
    const char* what;
    std::vector<Port> before, after;
    const char* fresh;  // nullptr: none
  } cases[] = {
      {"one more", {{"ttyACM3", 3}, {"ttyACM4", 4}}, {{"ttyACM3", 3}, {"ttyACM4", 4}, {"ttyACM7", 7}}, "ttyACM7"},
      {"same ports reordered", {{"ttyACM3", 3}, {"ttyACM4", 4}}, {{"ttyACM4", 4}, {"ttyACM3", 3}}, nullptr},
      {"nothing before", {}, {{"ttyACM1", 1}, {"ttyACM2", 2}}, "ttyACM1"},
      {"nothing after", {{"ttyACM1", 1}}, {}, nullptr},
      {"name reused by a restarted board", {{"ttyACM0", 5}}, {{"ttyACM0", 6}}, "ttyACM0"},
  };
  // Each record is allocated here and the node name points into the record's own port buffer, so
  // the name lives exactly as long as the record.
  auto fill = [](DataList& list, const std::vector<Port>& ports) {
    for (const Port& p : ports) {
      DataNode* node = list.AddTailNew();
      PortRecord* r = new PortRecord();
      std::strcpy(r->port, p.name);
      r->usbBus = 1;
      r->usbAddress = p.address;
      node->data = r;
      node->name = r->port;
      node->priority = kDataNodeOwner;
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DataList before, after;
    fill(before, c.before);
    fill(after, c.after);
    DataNode* node = FindNewPort(&before, &after);
    // Both lookups must agree: the record is the data of the node FindNewPort returns.
    PortRecord* record = FindNewPortRecord(&before, &after);
    if (c.fresh == nullptr) {
      EXPECT_EQ(node, nullptr);
      EXPECT_EQ(record, nullptr);
    } else {
      ASSERT_NE(node, nullptr);
      EXPECT_STREQ(Rec(node)->port, c.fresh);
      EXPECT_EQ(record, Rec(node));
    }
  }
}

// The ids form a list of null-terminated strings ended by an empty one. A filter matches when it
// is a case-insensitive prefix of any entry.
TEST(PortRecordTest, HardwareIdPrefixAndTextInRange) {
  // The explicit \0 plus the literal's own terminator end the list with two nulls.
  const char ids[] = "USB\\VID_2341&PID_0043&REV_0001\0USB\\VID_2341&PID_0043\0";
  EXPECT_TRUE(MatchHardwareIdPrefix(ids, "USB\\Vid_2341"));
  EXPECT_TRUE(MatchHardwareIdPrefix(ids, "usb\\vid_2341&pid_0043"));
  EXPECT_FALSE(MatchHardwareIdPrefix(ids, "USB\\Vid_2886"));
  // An empty list matches nothing.
  EXPECT_FALSE(MatchHardwareIdPrefix("\0", "USB"));

  const char* symbolic = "\\??\\USB#VID_2341&PID_0043#7563#{a5dcbf10}";
  struct Case {
    const char* needle;
    int32_t start, end, result;
  } cases[] = {
      {"#", 0, 41, 8}, {"#", 8, 41, 26}, {"#", 26, 41, 31}, {"#", 31, 41, -1},
      {"#", 5, 5, -1},  // start >= end
      {"#", 0, 7, -1},  // the first "#" begins at 7: not before end 7
      {"#", 0, 400, 8}, // an end behind the text stops at the text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindTextInRange(c.needle, symbolic, c.start, c.end), c.result) << c.start << ".." << c.end;
  }
}

// The HID side, merged into the serial-port list.
class BoardHidTest : public ::testing::Test {
 protected:
  // The tests read back the fake's per-node records: opens, written reports, feature reports, read
  // time-outs, denials and failures.
  fakes::FakeHidBackend hid_;
  SysfsTree tree_;
};

// Its serial text 0012D687 is 1234567 in hex; the list and the filter know this board as 12345670,
// and never by the raw text.
const UsbDevice kTeensyBootloader{.name = "1-5", .vendor = 0x16C0, .product = 0x0478, .serial = "0012D687",
                                  .product_name = "Bootloader"};
const UsbDevice kTeensy{.name = "1-6", .vendor = 0x16C0, .product = 0x0483, .serial = "4567890",
                        .product_name = "Teensy"};

TEST_F(BoardHidTest, ListModeMergesBySerialNumberAndAcceptsOnlyBoards) {
  // The Leonardo has a serial port and a joystick interface.
  UsbDevice leonardo = kLeonardo;
  leonardo.serial = "SER1";
  tree_.AddSerialPort(leonardo, 0, "ttyACM0");
  // The joystick shares the serial SER1 with ttyACM0, so it merges into that record. The friendly
  // name becomes the HID product text, without the port suffix.
  tree_.AddHidraw(leonardo, 2, "hidraw0", Collection(0x01, 0x04, 8, 1));
  // Two boards without serial numbers stay two records.
  tree_.AddHidraw({.name = "1-7", .vendor = 0x2341, .product = 0x1, .serial = ""}, 0, "hidraw1",
                  Collection(0x01, 0x04, 8, 1));
  tree_.AddHidraw({.name = "1-8", .vendor = 0x2341, .product = 0x2, .serial = ""}, 0, "hidraw2",
                  Collection(0x01, 0x3A, 8, 1));
  // Not accepted: a vendor page, no output report, an unknown vendor.
  tree_.AddHidraw({.name = "1-9", .vendor = 0x2341, .product = 0x3, .serial = "Vendor"}, 0, "hidraw3",
                  Collection(0xFF00, 0x01, 8, 8));
  // A collection with no output report is refused.
  tree_.AddHidraw({.name = "1-10", .vendor = 0x2341, .product = 0x4, .serial = "NoOut"}, 0, "hidraw4",
                  Collection(0x01, 0x04, 8, 0));
  tree_.AddHidraw({.name = "1-11", .vendor = 0x1234, .product = 0x5, .serial = "Stranger"}, 0, "hidraw5",
                  Collection(0x01, 0x04, 8, 1));
  // Accepted by its manufacturer text.
  tree_.AddHidraw({.name = "1-12", .vendor = 0x1234, .product = 0x6, .serial = "Tov",
                   .manufacturer = "Tovrinax", .product_name = "Pad"},
                  0, "hidraw6", Collection(0x01, 0x04, 8, 1));
  // Every Teensy interface is listed; one record per board.
  tree_.AddHidraw(kTeensyBootloader, 0, "hidraw7", Collection(0xFF9C, 0x21, 0, 64));
  // The two Teensy interfaces make one record, whose port reads "SEREMU".
  tree_.AddHidraw(kTeensy, 0, "hidraw8", Collection(0xFFC9, 0x04, 64, 32));
  tree_.AddHidraw(kTeensy, 1, "hidraw9", Collection(0x01, 0x06, 8, 1));
  // An interface this user may not open is listed all the same; the log
  // names it once.
  tree_.AddHidraw({.name = "1-13", .vendor = 0x2341, .product = 0x7, .serial = "Locked", .product_name = "Pad"}, 0,
                  "hidraw10", Collection(0x01, 0x04, 8, 1));
  // The node is marked as denied to this user; the record is kept and the log gets a single line.
  hid_.Node("hidraw10").denied = true;
  g_logged.clear();
  // Level 0 so the access line reaches the hook; the hook is removed before the check so later
  // tests log nothing here.
  GetExecBase().logHook = KeepLogLine;
  GetExecBase().logLevel = 0;

  DataList list;
  EnumSerialPorts(nullptr, 0, nullptr, &list);
  EXPECT_FALSE(EnumBoardHid(nullptr, &list, nullptr));
  // The second pass must not log the denied node again.
  EXPECT_FALSE(EnumBoardHid(nullptr, &list, nullptr));  // a second pass adds nothing named
  GetExecBase().logHook = nullptr;
  EXPECT_EQ(g_logged, (std::vector<std::string>{
                          "No access to HID node hidraw10 (2341:0007 Pad): this user needs read-write access to it, "
                          "for instance through a udev rule (see the README)"}));
  for (const char* node : {"hidraw0", "hidraw6", "hidraw7", "hidraw8", "hidraw10"}) {
    EXPECT_EQ(hid_.Node(node).opens, 0) << node;  // the list opens nothing
  }

  PortRecord* board = BySerial(list, "SER1");
  ASSERT_NE(board, nullptr);
  EXPECT_STREQ(board->port, "ttyACM0");
  EXPECT_STREQ(board->friendlyName, "Leonardo");  // the HID product text
  EXPECT_EQ(board->mi, 0);

  // A bootloader has no serial port, so its record has an empty port.
  PortRecord* boot = BySerial(list, "12345670");
  ASSERT_NE(boot, nullptr);
  EXPECT_STREQ(boot->port, "");
  EXPECT_EQ(boot->pid, 0x0478);
  PortRecord* teensy = BySerial(list, "4567890");
  ASSERT_NE(teensy, nullptr);
  EXPECT_STREQ(teensy->port, "SEREMU");
  EXPECT_STREQ(BySerial(list, "Tov")->manufacturer, "Tovrinax");
  ASSERT_NE(BySerial(list, "Locked"), nullptr);
  EXPECT_STREQ(BySerial(list, "Locked")->friendlyName, "Pad");
  for (const char* refused : {"Vendor", "NoOut", "Stranger"}) {
    EXPECT_EQ(BySerial(list, refused), nullptr) << refused;
  }
  // ttyACM0 and its joystick, 2 + 2 serial-less boards (two passes), the
  // Tovrinax pad, the bootloader, the Teensy and the locked pad.
  EXPECT_EQ(list.Count(), 9u);
  // Serial-less records are in the list, yet an empty serial finds none of them.
  EXPECT_EQ(FindPortRecordBySerial(&list, ""), nullptr);
}

// A board with only a keyboard interface is not found. For the Teensy the serial-emulation
// interface is opened although the joystick was added first.
TEST_F(BoardHidTest, FilterModeFindsTeensyOnlyThroughSerialEmulationOrBootloader) {
  tree_.AddHidraw({.name = "1-14", .vendor = 0x16C0, .product = 0x0482, .serial = "777"}, 0, "hidraw0",
                  Collection(0x01, 0x06, 8, 1));  // a Teensy keyboard only
  tree_.AddHidraw(kTeensy, 1, "hidraw1", Collection(0x01, 0x04, 8, 1));  // joystick first
  tree_.AddHidraw(kTeensy, 0, "hidraw2", Collection(0xFFC9, 0x04, 64, 32));
  tree_.AddHidraw(kTeensyBootloader, 0, "hidraw3", Collection(0xFF9C, 0x21, 0, 64));

  BoardHidInterface out;
  EXPECT_FALSE(EnumBoardHid("777", nullptr, &out));
  // A failed lookup leaves out without a device.
  EXPECT_FALSE(out.device);

  ASSERT_TRUE(EnumBoardHid("4567890", nullptr, &out));
  EXPECT_TRUE(out.device);
  EXPECT_EQ(out.vid, 0x16C0u);
  EXPECT_EQ(out.pid, 0x0483u);
  const uint8_t report[] = {0x00, 'x'};
  EXPECT_EQ(OverlappedWrite(out.device.get(), report, sizeof report), 0);
  EXPECT_EQ(hid_.Node("hidraw2").written.size(), 1u);  // the serial-emulation interface
  EXPECT_TRUE(hid_.Node("hidraw1").written.empty());

  // The bootloader is found by its derived serial with no output asked for; its raw text is not
  // accepted.
  EXPECT_TRUE(EnumBoardHid("12345670", nullptr, nullptr));
  EXPECT_FALSE(EnumBoardHid("0012D687", nullptr, nullptr));
}

// The node record is taken before the tree entry exists; the fake keys nodes by name only.
TEST_F(BoardHidTest, OverlappedReadAndWrite) {
  fakes::FakeHidNode& node = hid_.Node("hidraw0");
  tree_.AddHidraw(kTeensy, 0, "hidraw0", Collection(0xFFC9, 0x04, 64, 32));
  BoardHidInterface board;
  ASSERT_TRUE(EnumBoardHid("4567890", nullptr, &board));

  node.input.push_back({0x00, 'h', 'i'});
  uint8_t buffer[8] = {};
  EXPECT_EQ(OverlappedRead(board.device.get(), buffer, sizeof buffer), 3);
  EXPECT_EQ(buffer[1], 'h');
  // With no input queued the read returns 0, after handing the node a time-out of 200.
  EXPECT_EQ(OverlappedRead(board.device.get(), buffer, sizeof buffer), 0);  // nothing came
  EXPECT_EQ(node.read_timeouts.back(), 200u);

  const uint8_t report[] = {0x00, 'o', 'k'};
  EXPECT_EQ(OverlappedWrite(board.device.get(), report, sizeof report), 0);
  EXPECT_EQ(node.written.back(), (std::vector<uint8_t>{0x00, 'o', 'k'}));

  // Failing I/O and a null device both give -1, for reads and for writes.
  node.fail_io = true;
  EXPECT_EQ(OverlappedRead(board.device.get(), buffer, sizeof buffer), -1);
  EXPECT_EQ(OverlappedWrite(board.device.get(), report, sizeof report), -1);
  EXPECT_EQ(OverlappedRead(nullptr, buffer, sizeof buffer), -1);
  EXPECT_EQ(OverlappedWrite(nullptr, report, sizeof report), -1);
}

// The text writer can call PrintedToStdout from another thread while the test polls, so both sides
// take this lock.
std::mutex g_printedLock;
std::string g_printed;
void PrintedToStdout(const char* bytes, size_t length) {
  std::lock_guard<std::mutex> hold(g_printedLock);
  g_printed.append(bytes, length);
}

// Soft reboot through a serial port (a pseudo-terminal) or a HID interface.
class SoftRebootTest : public BoardHidTest {
 protected:
  // The slave's name is linked as ttyACM0 under QUORVANE_DEV_ROOT, so opening that port reaches
  // the pseudo-terminal. Draining first leaves each test only its own command output.
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(symlink(ttyname(slave_), dev_.File("ttyACM0").c_str()), 0);
    setenv("QUORVANE_DEV_ROOT", dev_.path().c_str(), 1);
    UsbDevice board = kLeonardo;
    board.serial = "SER1";
    tree_.AddSerialPort(board, 0, "ttyACM0");
    tree_.AddHidraw(kTeensyBootloader, 0, "hidraw0", Collection(0xFF9C, 0x21, 0, 64));
    tree_.AddHidraw(kTeensy, 0, "hidraw1", Collection(0xFFC9, 0x04, 64, 32));
    DrainCommandOutput();
  }
  void TearDown() override {
    unsetenv("QUORVANE_DEV_ROOT");
    close(master_);
    close(slave_);
  }

  // Reads the speed on the master side, which the tests rely on to show what was set through
  // ttyACM0.
  speed_t MasterSpeed() {
    termios t;
    EXPECT_EQ(tcgetattr(master_, &t), 0);
    return cfgetospeed(&t);
  }

  testsupport::TempDir dev_;
  int master_ = -1;
  int slave_ = -1;
};

TEST_F(SoftRebootTest, SerialPortIsSetTo134BaudUnlessItIsBusy) {
  // The serial is matched without regard to case, and the port ends at 134 baud.
  EXPECT_TRUE(SoftReboot("ser1"));
  EXPECT_EQ(MasterSpeed(), static_cast<speed_t>(B134));
  EXPECT_EQ(DrainCommandOutput(), "");

  CSerialPort console;
  ASSERT_TRUE(console.Open("ttyACM0", 9600));
  // While another CSerialPort holds the port, the reboot fails and the speed stays at the 9600 the
  // console set.
  EXPECT_FALSE(SoftReboot("SER1"));
  EXPECT_EQ(DrainCommandOutput(), "Could not open Serial Port for soft reboot\n");
  EXPECT_EQ(MasterSpeed(), static_cast<speed_t>(B9600));

  // Through the open console the request succeeds. After Close, or with null, it returns -1.
  EXPECT_EQ(RequestSerialSoftReboot(&console), 0);
  EXPECT_EQ(MasterSpeed(), static_cast<speed_t>(B134));
  console.Close();
  EXPECT_EQ(RequestSerialSoftReboot(&console), -1);
  EXPECT_EQ(RequestSerialSoftReboot(nullptr), -1);
}

TEST_F(SoftRebootTest, TeensyGetsTheFeatureReportUnlessInItsBootloader) {
  EXPECT_TRUE(SoftReboot("12345670"));
  // A board already in its bootloader gets no feature report.
  EXPECT_TRUE(hid_.Node("hidraw0").features.empty());

  EXPECT_TRUE(SoftReboot("4567890"));
  ASSERT_EQ(hid_.Node("hidraw1").features.size(), 1u);
  EXPECT_EQ(hid_.Node("hidraw1").features[0], (std::vector<uint8_t>{0x00, 0xA9, 0x45, 0xC2, 0x6B}));
  EXPECT_EQ(DrainCommandOutput(), "");

  // The error goes to standard output through the writer of its texts,
  // which never waits for the output.
  hid_.Node("hidraw1").refuse_feature = true;
  SetStdoutTextOutputForTest(PrintedToStdout);
  EXPECT_FALSE(SoftReboot("4567890"));
  EXPECT_EQ(DrainCommandOutput(), "Could not open teensy HID for soft reboot\n");
  std::string printed;
  // The stdout text arrives asynchronously, so the test polls for up to 1000 × 10 = 10000 ms under
  // the lock.
  for (int i = 0; i < 1000 && printed.empty(); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> hold(g_printedLock);
    printed = g_printed;
  }
  SetStdoutTextOutputForTest(nullptr);
  EXPECT_EQ(printed, "error sending reboot command\n");

  // An unknown serial gives its own message.
  EXPECT_FALSE(SoftReboot("unknown"));
  EXPECT_EQ(DrainCommandOutput(), "No teensy found for soft reboot\n");
}

}  // namespace

namespace {

// The devices of a user's machine, with the real HID backend on nodes that
// are plain files nobody may open.
class UsersMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    enumtest::AddUsersMachine(tree_);
    setenv("QUORVANE_DEV_ROOT", dev_.path().c_str(), 1);
    // Mode 0 files: an attempt to open them as hidraw nodes would fail for this user, and the
    // inotify watch in the test below would see it.
    for (const char* node : {"hidraw0", "hidraw1", "hidraw2"}) {
      dev_.Write(node, "");
      ASSERT_EQ(chmod(dev_.File(node).c_str(), 0), 0);
    }
  }
  void TearDown() override { unsetenv("QUORVANE_DEV_ROOT"); }

  SysfsTree tree_;
  testsupport::TempDir dev_;
};

// Expects exactly three records. FTDI is not taken by vendor, tty0 and ttyS0 have no USB board,
// and neither Bluetooth entry is taken. The Teensy's two interfaces make one record with an empty
// port.
TEST_F(UsersMachineTest, PortListHoldsOnlyUsbBoardsAndOpensNoNode) {
  // Every open of a node shows as an event of this watch, whoever opens it.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dev_.path().c_str(), IN_OPEN), 0);

  DataList list;
  EnumSerialPorts(nullptr, 0, nullptr, &list);
  EnumBoardHid(nullptr, &list, nullptr);

  struct Expected {
    const char* port;
    uint16_t vid, pid, bcd;
    const char* serial;
    const char* manufacturer;
    const char* name;
  } expected[] = {
      {"ttyACM0", 0x2341, 0x0043, 0x0001, "75833353035351E05141", "Arduino (www.arduino.cc)", "Uno (ttyACM0)"},
      {"ttyUSB1", 0x1A86, 0x7523, 0x0264, "1-3", "QinHeng", "USB Serial (ttyUSB1)"},
      {"", 0x16C0, 0x0486, 0x0280, "4567890", "Teensyduino", "Teensy RawHID"},
  };
  std::vector<PortRecord*> records = Records(list);
  ASSERT_EQ(records.size(), std::size(expected)) << ::testing::PrintToString(Ports(list));
  for (size_t i = 0; i < records.size(); i++) {
    SCOPED_TRACE(i);
    const PortRecord& r = *records[i];
    EXPECT_STREQ(r.port, expected[i].port);
    EXPECT_EQ(r.vid, expected[i].vid);
    EXPECT_EQ(r.pid, expected[i].pid);
    EXPECT_EQ(r.bcdDevice, expected[i].bcd);
    EXPECT_EQ(r.mi, 0);
    EXPECT_STREQ(r.serial, expected[i].serial);
    EXPECT_STREQ(r.manufacturer, expected[i].manufacturer);
    EXPECT_STREQ(r.friendlyName, expected[i].name);
  }
  EXPECT_EQ(records[0]->usbBus, 1u);
  EXPECT_EQ(records[0]->usbAddress, 3u);

  char events[4096];
  // On the non-blocking watch, a read with no event returns -1, which shows enumeration opened no
  // node.
  EXPECT_EQ(read(watch, events, sizeof events), -1) << "a hidraw node was opened";
  close(watch);
}

// The gamepad and rfcomm0 sit below the adapter's USB interface, yet a lookup by the adapter's
// serial finds neither.
TEST_F(UsersMachineTest, BluetoothDevicesNeverTakeTheAdaptersIdentity) {
  char name[kPortNameCapacity];
  EXPECT_EQ(EnumSerialPorts(name, sizeof name, "DONGLE1", nullptr), 0u);  // not rfcomm0
  EXPECT_FALSE(EnumBoardHid("DONGLE1", nullptr, nullptr));                // not hidraw2
  EXPECT_EQ(EnumSerialPorts(name, sizeof name, "A50285BI", nullptr), 0u);  // FTDI: vendor not taken
  // The CH340 has no serial number, so its bus place "1-3" stands in and finds ttyUSB1.
  EXPECT_EQ(EnumSerialPorts(name, sizeof name, "1-3", nullptr), 1u);
  EXPECT_STREQ(name, "ttyUSB1");
}

}  // namespace
