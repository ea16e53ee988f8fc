// "/upload.php" in process over the wire, with fake uploaders in the tools
// folder that write the arguments they were given, one a line, and exit with
// the code the test sets.
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/raw_http.h"
#include "tests/support/running_server.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/devices/drain_command_output.h"
#include "tests/unit/devices_enum/sysfs_tree.h"
#include "firmware/boot_entry.h"
#include "web/http_reply.h"
#include "web/request_body.h"
#include "web/web_server.h"

namespace {

using enumtest::UsbDevice;
using Lines = std::vector<std::string>;

// ":00000001FF\n", an Intel HEX file of one end record.
constexpr char kHexText[] = ":00000001FF\n";
constexpr char kHexBase64[] = "OjAwMDAwMDAxRkYK";

// Every uploader name in tools/ is a symlink to this script. It records $0, the path it was
// started as, so the first line shows which tool ran. It then records each argument, one per line,
// into tools/argv.txt, prints one line the server can capture, and exits with the code stored in
// tools/exit_code. Its paths are relative, so it depends on being started from the base folder.
const char kFakeTool[] =
    "#!/bin/sh\n"
    "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > tools/argv.txt\n"
    "echo \"fake uploader\"\n"
    "exit \"$(cat tools/exit_code)\"\n";

// The board as it runs; UploadTouchTest registers it on ttyACM0. kBootloader has the same vendor
// and serial but a different product and address, and it is added on ttyACM1 once the touch is
// seen.
const UsbDevice kBoard{.name = "1-1", .vendor = 0x2341, .product = 0x8036, .release = 0x0100,
                       .serial = "1234", .product_name = "Leonardo", .address = 5};
const UsbDevice kBootloader{.name = "1-9", .vendor = 0x2341, .product = 0x0036, .release = 0x0001,
                            .serial = "1234", .product_name = "Leonardo", .address = 6};

// Builds the def member. upload_extra is pasted raw inside the upload object, so it must begin
// with a comma. For example, Def("avrdude", ",\"speed\":\"1\"") gives
// "def":{"upload":{"tool":"avrdude","speed":"1"},"build":{"mcu":"atmega328p"}}. Nothing is
// escaped, so a test can put malformed values in.
std::string Def(const std::string& tool, const std::string& upload_extra = "", const std::string& mcu = "atmega328p") {
  return "\"def\":{\"upload\":{\"tool\":\"" + tool + "\"" + upload_extra + "},\"build\":{\"mcu\":\"" + mcu + "\"}}";
}
// Puts the firmware first and the given members after it. members must not be empty, because a
// comma always follows the hex member.
std::string Request(const std::string& members) {
  return std::string("{\"hex\":\"") + kHexBase64 + "\"," + members + "}";
}

// PATH replaced for a scope.
class ScopedPath {
 public:
  // Records whether PATH was set at all, so the destructor can unset an absent PATH rather than
  // restore it as empty.
  explicit ScopedPath(const std::string& path) {
    const char* old = std::getenv("PATH");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() {
    if (had_) {
      setenv("PATH", old_.c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }

 private:
  bool had_;
  std::string old_;
};

// Each test gets a fresh server base folder, with temp/ for the firmware file and tools/ for the
// fake uploaders. It also gets a device folder named by QUORVANE_DEV_ROOT, whose path is put in
// front of port names in the uploader arguments.
class UploadHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before any request, because the expected argument vectors are built from dev_'s path.
    setenv("QUORVANE_DEV_ROOT", dev_.path().c_str(), 1);
    base().MakeDir("temp");
    base().MakeDir("tools");
    base().Write("tools/fake.sh", kFakeTool);
    ASSERT_EQ(chmod(base().File("tools/fake.sh").c_str(), 0755), 0);
    // Bossac has a capital letter because the bossac tool is expected to run as tools/Bossac; the
    // other names match their tool.
    for (const char* name : {"avrdude", "Bossac", "bossac18", "adafruit-nrfutil"})
      ASSERT_EQ(symlink("fake.sh", base().File(std::string("tools/") + name).c_str()), 0);
    // Every run exits 0 unless a test writes another code.
    SetExitCode(0);
    // Throws away output captured before this test, so each DrainCommandOutput check sees only
    // this test's runs.
    DrainCommandOutput();
  }
  void TearDown() override { unsetenv("QUORVANE_DEV_ROOT"); }

  testsupport::TempDir& base() { return server_.base(); }
  void SetExitCode(int code) { base().Write("tools/exit_code", std::to_string(code) + "\n"); }

  // One raw POST with an exact Content-Length. The final true is RawRequest's half_close flag, the
  // same position Send uses for it.
  std::string Post(const std::string& body) {
    return testsupport::RawRequest(server_.port(),
                                   "POST /upload.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\n\r\n" + body,
                                   true);
  }
  // The expected whole reply: the JSON reply header followed by the given body.
  static std::string Reply(const std::string& json) { return kJsonReplyHeader + json; }

  // The arguments of the last run, and no run left behind.
  Lines TakeArgv() {
    // Returns empty when no uploader has run since the last call. Only newline-ended lines are
    // kept, and the script ends every line with one.
    Lines lines;
    if (!base().Exists("tools/argv.txt")) return lines;
    std::string text = base().Read("tools/argv.txt");
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    // Deleting the file lets the next call tell whether another run happened.
    unlink(base().File("tools/argv.txt").c_str());
    return lines;
  }
  std::string Device(const std::string& name) { return dev_.path() + "/" + name; }

  // Declared before server_, so dev_ and tree_ are built first and destroyed last.
  testsupport::TempDir dev_;
  enumtest::SysfsTree tree_;
  testsupport::RunningServer server_;
};

// The tool name decides the argument layout, and each case's argv.txt is compared in full. COM5
// becomes Device("ttyS4"), while a name like ttyACM0 is kept under the device folder. avrdude gets
// -P only when a port is given, and wait_for_upload_port alone does not change the port. For
// bossac18, an offset puts --offset in place of -e. The firmware path is always the relative
// temp/temp.hex.
TEST_F(UploadHandlerTest, EachToolGetsItsArgumentVector) {
  const std::string hex = "temp/temp.hex";
  struct Case {
    std::string members;
    Lines argv;
  } cases[] = {
      {Def("avrdude", ",\"protocol\":\"arduino\",\"speed\":\"115200\"") + ",\"port\":\"COM5\"",
       {"tools/avrdude", "-V", "-patmega328p", "-carduino", "-P" + Device("ttyS4"), "-b115200", "-D",
        "-Uflash:w:" + hex + ":i"}},
      {Def("avrdude"), {"tools/avrdude", "-V", "-patmega328p", "-D", "-Uflash:w:" + hex + ":i"}},
      {Def("avrdude", ",\"wait_for_upload_port\":\"true\"") + ",\"port\":\"ttyACM0\"",
       {"tools/avrdude", "-V", "-patmega328p", "-P" + Device("ttyACM0"), "-D", "-Uflash:w:" + hex + ":i"}},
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
  // Streaming the members after each check makes a failing case name itself.
  for (const Case& c : cases) {
    EXPECT_EQ(Post(Request(c.members)), Reply("{\"result\":0}")) << c.members;
    EXPECT_EQ(TakeArgv(), c.argv) << c.members;
  }
}

// Each case must get a reply of -1 and start no uploader. Refused values include mcu, port,
// protocol, speed and offset values that carry spaces, shell characters, quotes, parent
// references, a leading dash or nothing at all, as well as the port sda and an mcu that is too
// long. Also refused are a number where a string is expected, bossac or nrfutil without a port,
// and an unknown tool. Firmware that is missing, empty, not base64, or in a body that is not JSON
// gets the named error instead.
TEST_F(UploadHandlerTest, RefusedRequestsRunNothing) {
  // Made only of letters, so length alone must be what refuses it.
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
  // Two of the refused ports would have created this file in the working folder if a shell had run
  // them.
  EXPECT_FALSE(base().Exists("pwned"));
}

// The firmware is stored before def is looked at. So a request with no def still replaces
// temp.hex, and a longer old file is cut to the new length rather than partly overwritten. That
// reply carries no echo of bar or reopen_serial.
TEST_F(UploadHandlerTest, FirmwareFileIsWrittenBeforeTheDefinitionIsRead) {
  base().Write("temp/temp.hex", "old contents that are longer");
  EXPECT_EQ(Post(Request("\"bar\":\"b\",\"reopen_serial\":\"r\"")), Reply("{\"result\":-1}"));
  EXPECT_EQ(base().Read("temp/temp.hex"), kHexText);

  // temp/ must be empty before rmdir can remove it, so that the write of temp/temp.hex fails.
  unlink(base().File("temp/temp.hex").c_str());
  rmdir(base().File("temp").c_str());
  EXPECT_EQ(Post(Request(Def("avrdude"))),
            Reply("{\"result\":-1,\"errors\":\"Could not write hex file, check temp folder permissions\"}"));
  EXPECT_TRUE(TakeArgv().empty());
}

TEST_F(UploadHandlerTest, AvrdudeReadsTheToolsConfigurationOnlyWhenItIsThere) {
  EXPECT_EQ(Post(Request(Def("avrdude"))), Reply("{\"result\":0}"));
  EXPECT_EQ(TakeArgv(), Lines({"tools/avrdude", "-V", "-patmega328p", "-D", "-Uflash:w:temp/temp.hex:i"}));
  base().Write("tools/avrdude.conf", "# configuration\n");
  EXPECT_EQ(Post(Request(Def("avrdude"))), Reply("{\"result\":0}"));
  EXPECT_EQ(TakeArgv(), Lines({"tools/avrdude", "-Ctools/avrdude.conf", "-V", "-patmega328p", "-D",
                               "-Uflash:w:temp/temp.hex:i"}));
}

// A nonzero exit code becomes result unchanged. bar and reopen_serial are copied back ahead of
// result with their escaping kept, so the reply holds the same backslash pair as the request.
TEST_F(UploadHandlerTest, ExitCodeIsTheResultAndEchoFollowsEveryRun) {
  SetExitCode(1);
  const std::string echo = ",\"bar\":\"b\\\\1\",\"reopen_serial\":\"yes\"";
  EXPECT_EQ(Post(Request(Def("avrdude") + echo)), Reply("{\"bar\":\"b\\\\1\",\"reopen_serial\":\"yes\",\"result\":1}"));
  EXPECT_FALSE(TakeArgv().empty());
}

// PATH holds only one folder of the test's, so these uploaders print their
// arguments with nothing but shell built-ins.
TEST_F(UploadHandlerTest, UploadersAreLookedForInToolsThenPathAsWrittenThenInLowerCase) {
  testsupport::TempDir bin;
  const ScopedPath path(bin.path());
  // Unlinks first, so that a symlink to fake.sh is replaced by a file of its own instead of the
  // write going through to fake.sh.
  const auto add_program = [](const testsupport::TempDir& folder, const std::string& name) {
    unlink(folder.File(name).c_str());
    folder.Write(name, "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > tools/argv.txt\n");
    ASSERT_EQ(chmod(folder.File(name).c_str(), 0755), 0);
  };
  const auto add_to_path = [&](const std::string& name) { add_program(bin, name); };
  add_program(base(), "tools/Bossac");
  const std::string bossac = Def("bossac") + ",\"port\":\"ttyACM0\"";
  const std::string bossac18 = Def("bossac18") + ",\"port\":\"ttyACM0\"";
  // Posts the bossac request and returns the $0 the program ran as, or "(not run)".
  const auto program_run = [&] {
    EXPECT_EQ(Post(Request(bossac)), Reply("{\"result\":0}"));
    Lines argv = TakeArgv();
    return argv.empty() ? std::string("(not run)") : argv[0];
  };

  // Lookup order: tools/Bossac first, then Bossac in PATH, then bossac in PATH. Each unlink
  // removes the previous winner to reveal the next one.
  add_to_path("Bossac");
  add_to_path("bossac");
  EXPECT_EQ(program_run(), "tools/Bossac");
  unlink(base().File("tools/Bossac").c_str());
  EXPECT_EQ(program_run(), bin.File("Bossac"));
  unlink(bin.File("Bossac").c_str());
  EXPECT_EQ(program_run(), bin.File("bossac"));
  // The successful lookups log nothing, and these fakes print nothing to capture.
  EXPECT_EQ(DrainCommandOutput(), "");

  // Nowhere: one line says what was looked for where, and the uploader
  // counts as one that could not be started.
  unlink(bin.File("bossac").c_str());
  // bossac18 has no other-case name, so its message lists a single name.
  unlink(base().File("tools/bossac18").c_str());
  const std::string echo = ",\"bar\":\"b\",\"reopen_serial\":\"r\"";
  // -5 marks an uploader that could not be started, and the echo members still come back.
  EXPECT_EQ(Post(Request(bossac + echo)), Reply("{\"bar\":\"b\",\"reopen_serial\":\"r\",\"result\":-5}"));
  EXPECT_EQ(DrainCommandOutput(), "Could not start Bossac: no Bossac or bossac in tools/ or in PATH\n");
  EXPECT_EQ(Post(Request(bossac18)), Reply("{\"result\":-5}"));
  EXPECT_EQ(DrainCommandOutput(), "Could not start bossac18: no bossac18 in tools/ or in PATH\n");
}

// A request in another thread; `done` tells whether its reply is complete.
struct PendingRequest {
  std::future<std::string> reply;
  // Polls without waiting: true once the worker thread has returned the whole reply.
  bool done() { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

// Unlike Post, this can claim a Content-Length other than the body's size, choose whether to
// half-close, and pass silence_ms to RawRequest. It runs on its own thread so several requests can
// be open at once. A PendingRequest dropped unread blocks in its std::async future's destructor
// until the reply arrives.
PendingRequest Send(int port, const std::string& path, const std::string& body, const std::string& length = "",
                    bool half_close = false, int silence_ms = 15000) {
  const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                              (length.empty() ? std::to_string(body.size()) : length) + "\r\n\r\n" + body;
  return {std::async(std::launch::async,
                     [=] { return testsupport::RawRequest(port, request, half_close, silence_ms); })};
}

// An uploader that runs until the test lets it end.
class HeldUploaderTest : public UploadHandlerTest {
 protected:
  // Replaces the avrdude symlink with a plain script that creates tools/running and then polls
  // every 20 ms for tools/release. The unlink keeps the write from landing in fake.sh through the
  // link.
  void SetUp() override {
    UploadHandlerTest::SetUp();
    unlink(base().File("tools/avrdude").c_str());
    base().Write("tools/avrdude",
                 "#!/bin/sh\necho started\n: > tools/running\n"
                 "while [ ! -e tools/release ]; do sleep 0.02; done\necho released\n");
    ASSERT_EQ(chmod(base().File("tools/avrdude").c_str(), 0755), 0);
  }
  // Starts an upload and returns once its uploader runs.
  PendingRequest StartHeldUpload(int silence_ms = 15000) {
    // Waits up to 3000 × 5 ms = 15 s for the marker. The file, not the reply, shows that the held
    // uploader is running.
    PendingRequest upload = Send(server_.port(), "/upload.php", Request(Def("avrdude")), "", false, silence_ms);
    for (int i = 0; i < 3000 && !base().Exists("tools/running"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(base().Exists("tools/running"));
    return upload;
  }
  void Release() { base().Write("tools/release", ""); }
};

// While one upload is held, requests the server can refuse on their content alone are answered at
// once. A boot that could act and a large upload wait until the release.
TEST_F(HeldUploaderTest, LargeBodiesWaitForTheLockAndRequestsThatCanDoNothingDoNot) {
  const int port = server_.port();
  PendingRequest upload = StartHeldUpload();

  // Requests that can do nothing are answered while the lock is held.
  EXPECT_EQ(Send(port, "/boot.php", "{" + Def("esptool") + "}").reply.get(), Reply("{\"result\":-1}"));
  EXPECT_EQ(Send(port, "/boot.php", "{" + Def("avrdude") + ",\"port\":\"ttyACM0\"}").reply.get(),
            Reply("{\"result\":-1}"));
  EXPECT_EQ(Send(port, "/upload.php", "{" + Def("avrdude") + "}").reply.get(),
            Reply("{\"result\":-1,\"errors\":\"No hex file was found\"}"));

  // A boot request that would do something waits, and so does an upload
  // whose body is over 64 KiB: its body is not read, or the end of the
  // connection after one byte of it would answer it at once.
  PendingRequest boot = Send(port, "/boot.php", "{" + Def("teensyloader") + ",\"serial_number\":\"1\"}");
  // Claims 100000 bytes, sends one, and half-closes. If its body were read now, the early end
  // would produce a reply before the release.
  PendingRequest large = Send(port, "/upload.php", "{", "100000", true);
  // Gives any reply that did not wait for the release time to arrive before done() is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(boot.done());
  EXPECT_FALSE(large.done());
  EXPECT_FALSE(upload.done());
  // Only the held script's first line has been printed so far.
  EXPECT_EQ(DrainCommandOutput(), "started\n");

  Release();
  EXPECT_EQ(upload.reply.get(), Reply("{\"result\":0}"));
  EXPECT_EQ(boot.reply.get(), Reply("{\"result\":-1}"));
  EXPECT_EQ(large.reply.get(), Reply("{\"result\":-1}"));
  const std::string output = DrainCommandOutput();
  // The held uploader's last line comes first, and the boot's failure follows somewhere after it.
  EXPECT_EQ(output.rfind("released\n", 0), 0u) << output;
  EXPECT_NE(output.find("Could not reboot teensy\n"), std::string::npos) << output;
}

// The 24 MiB body cannot all be sent while the request waits, so most of it arrives after the
// release. The reply is still result 0, which shows the body deadline was not used up during the
// wait.
TEST_F(HeldUploaderTest, ALargeBodyThatWaitedForTheLockIsStillRead) {
  // Both replies begin at once and end after the wait.
  constexpr int kSilence = 120000;
  PendingRequest upload = StartHeldUpload(kSilence);
  // A body more than the connection buffers hold, most of it still to come
  // once the request's turn has come: blanks behind the object, which the
  // parser leaves alone. Its wait takes most of the time a body has, and
  // the body's time only counts from its turn.
  PendingRequest large = Send(server_.port(), "/upload.php", Request(Def("avrdude")) + std::string(24 << 20, ' '),
                              "", false, kSilence);
  // The sleep below stops 2.5 s short of kBodyDeadlineMillis. The assertion keeps that sleep
  // within the lock wait, so the large request is still queued when Release runs.
  static_assert(kFirmwareLockWaitMillis >= kBodyDeadlineMillis);
  std::this_thread::sleep_for(std::chrono::milliseconds(kBodyDeadlineMillis - 2500));
  EXPECT_FALSE(large.done());
  Release();
  EXPECT_EQ(upload.reply.get(), Reply("{\"result\":0}"));
  EXPECT_EQ(large.reply.get(), Reply("{\"result\":0}"));
}

TEST_F(HeldUploaderTest, StoppingTheServerEndsTheUploaderAfterItsReplyIsWhole) {
  // This uploader never ends unless it is ended.
  base().Write("tools/avrdude", "#!/bin/sh\necho started\n: > tools/running\nexec sleep 1000\n");
  const int port = server_.port();
  PendingRequest upload = StartHeldUpload();
  PendingRequest boot = Send(port, "/boot.php", "{" + Def("teensyloader") + ",\"serial_number\":\"1\"}");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  // Both replies are whole: the server waited for them before it stopped.
  StopWebServer();
  // The held upload's reply arrives whole, with a status of 143 rather than an error code.
  EXPECT_EQ(upload.reply.get(), Reply("{\"result\":143}"));
  // The request that waited behind it runs nothing.
  EXPECT_EQ(boot.reply.get(), Reply("{\"result\":-1}"));
  EXPECT_EQ(DrainCommandOutput(), "started\ntools/avrdude was ended: the program is closing\n");
}

// An mcu the loader does not know gives -6 with the echo. temp/temp.reg is still written, and no
// uploader runs.
TEST_F(UploadHandlerTest, TeensyLoaderResultIsTheResultAfterTheCalibrationReset) {
  // A microcontroller the loader does not know ends it before any device is
  // looked for.
  EXPECT_EQ(Post(Request(Def("teensyloader", "", "nosuch") +
                         ",\"pid_vid\":\"VID_16C0&PID_0486\",\"bar\":\"b\",\"reopen_serial\":\"r\"")),
            Reply("{\"bar\":\"b\",\"reopen_serial\":\"r\",\"result\":-6}"));
  EXPECT_TRUE(base().Exists("temp/temp.reg"));
  EXPECT_TRUE(TakeArgv().empty());
}

// The output line is captured when verbose is absent, true or a nonzero number. false, 0 or a
// string such as "yes" drop it.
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
  // Links ttyACM0 in the device folder to the slave side of a new pseudo-terminal and registers
  // kBoard on it. The speed the server sets on the port can then be read back from the master.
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
  // The master's output speed. The tests treat B1200 here as the sign that the touch happened.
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
    return {"tools/avrdude", "-V", "-patmega328p", "-P" + Device(port), "-D", "-Uflash:w:temp/temp.hex:i"};
  }

  // -1 until SetUp opens them; TearDown closes both.
  int master_ = -1;
  int slave_ = -1;
};

// A thread waits up to 2000 × 5 ms = 10 s for 1200 baud and then adds the bootloader on ttyACM1,
// which the uploader must be given.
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

// With no new port appearing, the touch still happens and the upload keeps ttyACM0.
TEST_F(UploadTouchTest, UploaderKeepsThePortWhenNoNewOneComes) {
  EXPECT_EQ(Post(TouchRequest()), Reply("{\"result\":0}"));
  EXPECT_EQ(MasterSpeed(), static_cast<speed_t>(B1200));
  EXPECT_EQ(TakeArgv(), Expected("ttyACM0"));
}

// wait_for_upload_port without use_1200bps_touch leaves the port speed unchanged.
TEST_F(UploadTouchTest, NoTouchWithoutBothSettings) {
  EXPECT_EQ(Post(Request(Def("avrdude", ",\"wait_for_upload_port\":\"true\"") + ",\"port\":\"ttyACM0\"")),
            Reply("{\"result\":0}"));
  EXPECT_NE(MasterSpeed(), static_cast<speed_t>(B1200));
  EXPECT_EQ(TakeArgv(), Expected("ttyACM0"));
}

// There is no ttyACM7 in the device folder and no device with serial 999, so the upload stops with
// the bootloader error.
TEST_F(UploadTouchTest, BoardThatCannotBeReachedRunsNothing) {
  EXPECT_EQ(Post(Request(Def("avrdude", ",\"wait_for_upload_port\":\"true\",\"use_1200bps_touch\":\"true\"") +
                         ",\"port\":\"ttyACM7\",\"serial_number\":\"999\"")),
            Reply("{\"result\":-1,\"errors\":\"Could not put the board in bootloader mode\"}"));
  EXPECT_TRUE(TakeArgv().empty());
}

}  // namespace
