// "/upload.php" in process over the wire, with fake uploaders in the tools
// folder that write the arguments they were given, one a line, and exit with
// the code the test sets.
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/raw_http.h"
#include "tests/support/running_server.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/devices/drain_command_output.h"
#include "tests/unit/devices_enum/sysfs_tree.h"
#include "web/http_reply.h"

namespace {

using enumtest::UsbDevice;
using Lines = std::vector<std::string>;

// ":00000001FF\n", an Intel HEX file of one end record.
constexpr char kHexText[] = ":00000001FF\n";
constexpr char kHexBase64[] = "OjAwMDAwMDAxRkYK";

const char kFakeTool[] =
    "#!/bin/sh\n"
    "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > tools/argv.txt\n"
    "echo \"fake uploader\"\n"
    "exit \"$(cat tools/exit_code)\"\n";

const UsbDevice kBoard{.name = "1-1", .vendor = 0x2341, .product = 0x8036, .release = 0x0100,
                       .serial = "1234", .product_name = "Leonardo", .address = 5};
const UsbDevice kBootloader{.name = "1-9", .vendor = 0x2341, .product = 0x0036, .release = 0x0001,
                            .serial = "1234", .product_name = "Leonardo", .address = 6};

std::string Def(const std::string& tool, const std::string& upload_extra = "", const std::string& mcu = "atmega328p") {
  return "\"def\":{\"upload\":{\"tool\":\"" + tool + "\"" + upload_extra + "},\"build\":{\"mcu\":\"" + mcu + "\"}}";
}
std::string Request(const std::string& members) {
  return std::string("{\"hex\":\"") + kHexBase64 + "\"," + members + "}";
}

class UploadHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QUORVANE_DEV_ROOT", dev_.path().c_str(), 1);
    base().MakeDir("temp");
    base().MakeDir("tools");
    base().Write("tools/fake.sh", kFakeTool);
    ASSERT_EQ(chmod(base().File("tools/fake.sh").c_str(), 0755), 0);
    for (const char* name : {"avrdude", "Bossac", "bossac18", "adafruit-nrfutil"})
      ASSERT_EQ(symlink("fake.sh", base().File(std::string("tools/") + name).c_str()), 0);
    SetExitCode(0);
    DrainCommandOutput();
  }
  void TearDown() override { unsetenv("QUORVANE_DEV_ROOT"); }

  testsupport::TempDir& base() { return server_.base(); }
  void SetExitCode(int code) { base().Write("tools/exit_code", std::to_string(code) + "\n"); }

  std::string Post(const std::string& body) {
    return testsupport::RawRequest(server_.port(),
                                   "POST /upload.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\n\r\n" + body,
                                   true);
  }
  static std::string Reply(const std::string& json) { return kJsonReplyHeader + json; }

  // The arguments of the last run, and no run left behind.
  Lines TakeArgv() {
    Lines lines;
    if (!base().Exists("tools/argv.txt")) return lines;
    std::string text = base().Read("tools/argv.txt");
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    unlink(base().File("tools/argv.txt").c_str());
    return lines;
  }
  std::string Device(const std::string& name) { return dev_.path() + "/" + name; }

  testsupport::TempDir dev_;
  enumtest::SysfsTree tree_;
  testsupport::RunningServer server_;
};

TEST_F(UploadHandlerTest, EachToolGetsItsArgumentVector) {
  const std::string hex = "temp/temp.hex";
  struct Case {
    std::string members;
    Lines argv;
  } cases[] = {
      {Def("avrdude", ",\"protocol\":\"arduino\",\"speed\":\"115200\"") + ",\"port\":\"COM5\"",
       {"tools/avrdude", "-Ctools/avrdude.conf", "-V", "-patmega328p", "-carduino", "-P" + Device("ttyS4"),
        "-b115200", "-D", "-Uflash:w:" + hex + ":i"}},
      {Def("avrdude"), {"tools/avrdude", "-Ctools/avrdude.conf", "-V", "-patmega328p", "-D", "-Uflash:w:" + hex + ":i"}},
      {Def("avrdude", ",\"wait_for_upload_port\":\"true\"") + ",\"port\":\"ttyACM0\"",
       {"tools/avrdude", "-Ctools/avrdude.conf", "-V", "-patmega328p", "-P" + Device("ttyACM0"), "-D",
        "-Uflash:w:" + hex + ":i"}},
      {Def("bossac") + ",\"port\":\"ttyACM0\"",
       {"tools/Bossac", "--port=" + Device("ttyACM0"), "-U", "true", "-e", "-w", hex, "-R"}},
      {Def("bossac18", ",\"offset\":\"0x2000\"") + ",\"port\":\"ttyACM0\"",
       {"tools/bossac18", "--port=" + Device("ttyACM0"), "-U", "--offset=0x2000", "-w", hex, "-R"}},
      {Def("bossac18") + ",\"port\":\"ttyACM0\"",
       {"tools/bossac18", "--port=" + Device("ttyACM0"), "-U", "-e", "-w", hex, "-R"}},
      {Def("nrfutil") + ",\"port\":\"ttyACM0\"",
       {"tools/adafruit-nrfutil", "dfu", "serial", "-pkg", hex, "-p", Device("ttyACM0"), "-b", "115200",
        "--singlebank"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Post(Request(c.members)), Reply("{\"result\":0}")) << c.members;
    EXPECT_EQ(TakeArgv(), c.argv) << c.members;
  }
}

TEST_F(UploadHandlerTest, RefusedRequestsRunNothing) {
  const std::string long_mcu(1100, 'm');
  struct Case {
    std::string body;
    std::string reply;
  } cases[] = {
      {Request(Def("avrdude", "", "x; rm -rf")), "{\"result\":-1}"},
      {Request(Def("avrdude", "", "atmega328p -Uflash:w:/etc/passwd:i")), "{\"result\":-1}"},
      {Request(Def("avrdude", "", long_mcu)), "{\"result\":-1}"},
      {Request(Def("avrdude") + ",\"port\":\"COM5 & touch pwned\""), "{\"result\":-1}"},
      {Request(Def("avrdude") + ",\"port\":\"$(touch pwned)\""), "{\"result\":-1}"},
      {Request(Def("avrdude") + ",\"port\":\"a\\\"b\""), "{\"result\":-1}"},
      {Request(Def("avrdude") + ",\"port\":\"../ttyACM0\""), "{\"result\":-1}"},
      {Request(Def("avrdude") + ",\"port\":\"-x\""), "{\"result\":-1}"},
      {Request(Def("avrdude") + ",\"port\":\"\""), "{\"result\":-1}"},
      {Request(Def("avrdude") + ",\"port\":\"sda\""), "{\"result\":-1}"},
      {Request(Def("avrdude", ",\"protocol\":7")), "{\"result\":-1}"},
      {Request(Def("avrdude", ",\"speed\":\"115200 -x\"")), "{\"result\":-1}"},
      {Request(Def("bossac18", ",\"offset\":\"0x2000/..\"") + ",\"port\":\"ttyACM0\""), "{\"result\":-1}"},
      {Request(Def("bossac")), "{\"result\":-1}"},
      {Request(Def("bossac18")), "{\"result\":-1}"},
      {Request(Def("nrfutil")), "{\"result\":-1}"},
      {Request(Def("esptool") + ",\"port\":\"ttyACM0\""), "{\"result\":-1}"},
      {"{\"hex\":\"!!!!\"," + Def("avrdude") + "}", "{\"result\":-1,\"errors\":\"No hex file was found\"}"},
      {"{\"hex\":\"\"," + Def("avrdude") + "}", "{\"result\":-1,\"errors\":\"No hex file was found\"}"},
      {"{" + Def("avrdude") + "}", "{\"result\":-1,\"errors\":\"No hex file was found\"}"},
      {"not json", "{\"result\":-1,\"errors\":\"No hex file was found\"}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Post(c.body), Reply(c.reply)) << c.body.substr(0, 200);
    EXPECT_TRUE(TakeArgv().empty()) << c.body.substr(0, 200);
  }
  EXPECT_FALSE(base().Exists("pwned"));
}

TEST_F(UploadHandlerTest, FirmwareFileIsWrittenBeforeTheDefinitionIsRead) {
  base().Write("temp/temp.hex", "old contents that are longer");
  EXPECT_EQ(Post(Request("\"bar\":\"b\",\"reopen_serial\":\"r\"")), Reply("{\"result\":-1}"));
  EXPECT_EQ(base().Read("temp/temp.hex"), kHexText);

  unlink(base().File("temp/temp.hex").c_str());
  rmdir(base().File("temp").c_str());
  EXPECT_EQ(Post(Request(Def("avrdude"))),
            Reply("{\"result\":-1,\"errors\":\"Could not write hex file, check temp folder permissions\"}"));
  EXPECT_TRUE(TakeArgv().empty());
}

TEST_F(UploadHandlerTest, ExitCodeIsTheResultAndEchoFollowsEveryRun) {
  SetExitCode(1);
  const std::string echo = ",\"bar\":\"b\\\\1\",\"reopen_serial\":\"yes\"";
  EXPECT_EQ(Post(Request(Def("avrdude") + echo)), Reply("{\"bar\":\"b\\\\1\",\"reopen_serial\":\"yes\",\"result\":1}"));
  EXPECT_FALSE(TakeArgv().empty());
  // An uploader that is neither in the tools folder nor in PATH.
  unlink(base().File("tools/bossac18").c_str());
  EXPECT_EQ(Post(Request(Def("bossac18") + ",\"port\":\"ttyACM0\"" + echo)),
            Reply("{\"bar\":\"b\\\\1\",\"reopen_serial\":\"yes\",\"result\":-5}"));
}

TEST_F(UploadHandlerTest, TeensyLoaderResultIsTheResultAfterTheCalibrationReset) {
  // A microcontroller the loader does not know ends it before any device is
  // looked for.
  EXPECT_EQ(Post(Request(Def("teensyloader", "", "nosuch") +
                         ",\"pid_vid\":\"VID_16C0&PID_0486\",\"bar\":\"b\",\"reopen_serial\":\"r\"")),
            Reply("{\"bar\":\"b\",\"reopen_serial\":\"r\",\"result\":-6}"));
  EXPECT_TRUE(base().Exists("temp/temp.reg"));
  EXPECT_TRUE(TakeArgv().empty());
}

TEST_F(UploadHandlerTest, VerboseDecidesWhetherOutputIsCaptured) {
  struct Case {
    const char* verbose;  // NULL: the member is absent
    bool captured;
  } cases[] = {{nullptr, true}, {"true", true}, {"2", true}, {"false", false}, {"0", false}, {"\"yes\"", false}};
  for (const Case& c : cases) {
    std::string members = Def("avrdude");
    if (c.verbose != nullptr) members += std::string(",\"verbose\":") + c.verbose;
    EXPECT_EQ(Post(Request(members)), Reply("{\"result\":0}"));
    EXPECT_EQ(DrainCommandOutput(), c.captured ? "fake uploader\n" : "") << (c.verbose ? c.verbose : "absent");
  }
}

// The board's running port is a pseudo-terminal; the touch is seen on it.
class UploadTouchTest : public UploadHandlerTest {
 protected:
  void SetUp() override {
    UploadHandlerTest::SetUp();
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(symlink(ttyname(slave_), dev_.File("ttyACM0").c_str()), 0);
    tree_.AddSerialPort(kBoard, 0, "ttyACM0");
  }
  void TearDown() override {
    close(master_);
    close(slave_);
    UploadHandlerTest::TearDown();
  }
  speed_t MasterSpeed() {
    termios t{};
    EXPECT_EQ(tcgetattr(master_, &t), 0);
    return cfgetospeed(&t);
  }
  std::string TouchRequest() {
    return Request(Def("avrdude", ",\"wait_for_upload_port\":\"true\",\"use_1200bps_touch\":\"true\"") +
                   ",\"port\":\"ttyACM0\"");
  }
  Lines Expected(const std::string& port) {
    return {"tools/avrdude", "-Ctools/avrdude.conf", "-V", "-patmega328p", "-P" + Device(port), "-D",
            "-Uflash:w:temp/temp.hex:i"};
  }

  int master_ = -1;
  int slave_ = -1;
};

TEST_F(UploadTouchTest, UploaderGetsTheNewPortAfterTheTouch) {
  std::thread board([&] {
    for (int i = 0; i < 2000 && MasterSpeed() != B1200; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    tree_.AddSerialPort(kBootloader, 0, "ttyACM1");
  });
  EXPECT_EQ(Post(TouchRequest()), Reply("{\"result\":0}"));
  board.join();
  EXPECT_EQ(TakeArgv(), Expected("ttyACM1"));
}

TEST_F(UploadTouchTest, UploaderKeepsThePortWhenNoNewOneComes) {
  EXPECT_EQ(Post(TouchRequest()), Reply("{\"result\":0}"));
  EXPECT_EQ(MasterSpeed(), static_cast<speed_t>(B1200));
  EXPECT_EQ(TakeArgv(), Expected("ttyACM0"));
}

TEST_F(UploadTouchTest, NoTouchWithoutBothSettings) {
  EXPECT_EQ(Post(Request(Def("avrdude", ",\"wait_for_upload_port\":\"true\"") + ",\"port\":\"ttyACM0\"")),
            Reply("{\"result\":0}"));
  EXPECT_NE(MasterSpeed(), static_cast<speed_t>(B1200));
  EXPECT_EQ(TakeArgv(), Expected("ttyACM0"));
}

TEST_F(UploadTouchTest, BoardThatCannotBeReachedRunsNothing) {
  EXPECT_EQ(Post(Request(Def("avrdude", ",\"wait_for_upload_port\":\"true\",\"use_1200bps_touch\":\"true\"") +
                         ",\"port\":\"ttyACM7\",\"serial_number\":\"999\"")),
            Reply("{\"result\":-1,\"errors\":\"Could not put the board in bootloader mode\"}"));
  EXPECT_TRUE(TakeArgv().empty());
}

}  // namespace
