// Loading and saving "config.ini" and the motion record file: the bytes a
// fresh program writes, keys read back as the program uses them, bounded
// texts, and files that are missing, unreadable, short or long.
#include "app/settings_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "Exec/exec_base.h"
#include "Exec/utf16_text.h"
#include "app/application.h"
#include "platform/file_system.h"
#include "tests/support/child_process.h"
#include "tests/support/ini_round_trip.h"
#include "tests/unit/exec_scripts/script_fixture.h"

namespace {

// What a program with its construction values writes into an empty folder.
const std::string kDefaultConfig =
    "[Config]\r\nFLAGS=17\r\nBATTERY_CHECK_MODE=0\r\nBATTERY_CHECK_DEVICE=\"\"\r\nBATTERY_CHECK_DEVICE_AXIS=0\r\n"
    "SIM_SERIAL_PORT=0\r\nSIM_IP=255.255.255.255\r\nSIM_SAMPLING_RATE=50\r\nSIM_UDP_CONTROL_PORT=9760\r\n"
    "SIM_UDP_DEBUG_PORT=9763\r\nSIM_MOTION_CFG_FILE=\"\"\r\nSIM_DEBUG_TYPE=0\r\nVBAN_UDP_LISTEN_PORT=5665\r\n\r\n";

std::string Device(const CApplication& app) {
  char name[CApplication::kBatteryDeviceField];
  app.GetBatteryCheckDevice(name);
  return name;
}

std::string Record(const CApplication& app) {
  uint8_t bytes[MotionConfig::kSize];
  app.motion_config.CopyBytes(bytes);
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The framework's log lines while it lives.
class LogLines {
 public:
  LogLines() {
    lines_().clear();
    ExecBase& base = GetExecBase();
    level_ = base.logLevel;
    base.logLevel = 0;
    base.logHook = [](const char* line) { lines_() += std::string(line) + "\n"; };
  }
  ~LogLines() {
    GetExecBase().logHook = nullptr;
    GetExecBase().logLevel = level_;
  }
  std::string Text() const { return lines_(); }

 private:
  static std::string& lines_() {
    static std::string lines;
    return lines;
  }
  int32_t level_;
};

// True when a temporary file of a replacement is left in the folder.
bool TemporaryFilesIn(const std::string& folder) {
  std::vector<plat::FolderEntry> entries;
  return plat::FindEntries(folder.c_str(), "*.tmp*", &entries) && !entries.empty();
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

class SettingsFile : public ScriptLayer {
 protected:
  // Runs `body` as a user whose own rights count, not root's, with the test
  // folder open to every user: in this process when the tests do not run as
  // root, else in a child as uid 65534. "" with the body's result in `code`,
  // or why that cannot be done here.
  std::string AsAPlainUser(const std::function<int()>& body, int* code) const {
    if (chmod(dir_.path().c_str(), 0777) != 0) return "the test folder cannot be opened to every user";
    if (geteuid() != 0) {
      *code = body();
      return "";
    }
    const std::string why = testsupport::WhyNoOtherUser();
    if (why.empty()) {
      *code = testsupport::RunInChild([&] { return testsupport::BecomeNobody() ? body() : testsupport::kChildCannot; });
    }
    return why;
  }

  // The line "KEY=value" of the saved file.
  std::string SavedLine(const std::string& key) const {
    const std::string text = "\r\n" + dir_.Read("config.ini");
    size_t at = text.find("\r\n" + key + "=");
    if (at == std::string::npos) return "<missing>";
    at += 2;
    return text.substr(at, text.find("\r\n", at) - at);
  }
};

TEST_F(SettingsFile, NoFileKeepsTheDefaultsAndSavingWritesThemAll) {
  CApplication app;
  app.LoadConfig();
  EXPECT_FALSE(dir_.Exists("config.ini"));  // loading never makes the file
  EXPECT_EQ(17u, app.flags.load());
  EXPECT_EQ(20000u, app.motion_period.load());
  app.SaveConfig();
  EXPECT_EQ(284u, kDefaultConfig.size());
  EXPECT_EQ(kDefaultConfig, dir_.Read("config.ini"));
  app.SaveConfig();  // a second save changes nothing
  EXPECT_EQ(kDefaultConfig, dir_.Read("config.ini"));
}

TEST_F(SettingsFile, KeysLoadAsTheProgramUsesThemAndSaveBack) {
  using Check = std::function<bool(const CApplication&)>;
  struct Case {
    std::string line;   // in [Config]
    std::string saved;  // the key's line after a save
    Check check;
  } cases[] = {
      {"FLAGS=0x21", "FLAGS=33", [](const CApplication& a) { return a.flags.load() == 33; }},
      {"flags = 0x10", "FLAGS=16", [](const CApplication& a) { return a.flags.load() == 16; }},
      {"FLAGS=2147483663", "FLAGS=2147483663", [](const CApplication& a) { return a.flags.load() == 0x8000000Fu; }},
      {"BATTERY_CHECK_MODE=5", "BATTERY_CHECK_MODE=1", [](const CApplication& a) { return a.battery_check_mode == 1; }},
      {"BATTERY_CHECK_MODE=-3", "BATTERY_CHECK_MODE=0", [](const CApplication& a) { return a.battery_check_mode == 0; }},
      // The axis is written signed, as every number but FLAGS.
      {"BATTERY_CHECK_DEVICE_AXIS=-1", "BATTERY_CHECK_DEVICE_AXIS=-1",
       [](const CApplication& a) { return a.battery_check_device_axis.load() == 0xFFFFFFFFu; }},
      {"BATTERY_CHECK_DEVICE_AXIS=4000000000", "BATTERY_CHECK_DEVICE_AXIS=-294967296",
       [](const CApplication& a) { return a.battery_check_device_axis.load() == 4000000000u; }},
      {"BATTERY_CHECK_DEVICE_AXIS=-294967296", "BATTERY_CHECK_DEVICE_AXIS=-294967296",
       [](const CApplication& a) { return a.battery_check_device_axis.load() == 4000000000u; }},
      {"SIM_SERIAL_PORT=0x1FF", "SIM_SERIAL_PORT=255", [](const CApplication& a) { return a.sim_serial_port == 255; }},
      {"SIM_IP=10.0.0.1", "SIM_IP=10.0.0.1", [](const CApplication& a) { return a.sim_ip == 0x0A000001u; }},
      {"SIM_IP=bogus", "SIM_IP=255.255.255.255", [](const CApplication& a) { return a.sim_ip == 0xFFFFFFFFu; }},
      {"SIM_UDP_CONTROL_PORT=70000", "SIM_UDP_CONTROL_PORT=4464",
       [](const CApplication& a) { return a.sim_udp_control_port == 4464; }},
      {"SIM_DEBUG_TYPE=2", "SIM_DEBUG_TYPE=2", [](const CApplication& a) { return a.sim_debug_type == 2; }},
      {"BATTERY_CHECK_DEVICE=\"Pad(2)\"", "BATTERY_CHECK_DEVICE=\"Pad(2)\"",
       [](const CApplication& a) { return Device(a) == "Pad(2)"; }},
      // A key that ends the text without a value; a bare key there is dropped.
      {"SIM_MOTION_CFG_FILE=", "SIM_MOTION_CFG_FILE=\"Missing parameter\"",
       [](const CApplication& a) { return std::string(a.sim_motion_cfg_file) == "Missing parameter"; }},
      {"FLAGS", "FLAGS=17", [](const CApplication& a) { return a.flags.load() == 17; }},
  };
  for (const Case& c : cases) {
    dir_.Write("config.ini", "[Config]\r\n" + c.line);
    CApplication app;
    app.LoadConfig();
    EXPECT_TRUE(c.check(app)) << c.line;
    app.SaveConfig();
    EXPECT_EQ(c.saved, SavedLine(c.saved.substr(0, c.saved.find('=')))) << c.line;
  }
}

TEST_F(SettingsFile, SamplingRateSetsThePeriodAndOnlyUsableRatesCount) {
  struct {
    const char* value;
    uint32_t rate;
    uint32_t period;
  } cases[] = {{"30", 30, 33333},  {"1", 1, 1000000}, {"1000", 1000, 1000}, {"0", 50, 20000},
               {"1001", 50, 20000}, {"-5", 50, 20000}, {"0x64", 100, 10000}};
  for (const auto& c : cases) {
    dir_.Write("config.ini", std::string("[Config]\r\nSIM_SAMPLING_RATE=") + c.value + "\r\n");
    CApplication app;
    app.LoadConfig();
    EXPECT_EQ(c.rate, app.sim_sampling_rate) << c.value;
    EXPECT_EQ(c.period, app.motion_period.load()) << c.value;
  }
}

// Every setting changed, saved, loaded into a fresh object and saved again.
TEST_F(SettingsFile, EveryKeyRoundTrips) {
  CApplication app;
  app.flags = 0x80000029u;
  app.battery_check_mode = 1;
  app.SetBatteryCheckDevice("Wireless Pad [USB] it's");
  app.battery_check_device_axis = 7;
  app.sim_serial_port = 3;
  app.sim_ip = 0xC0A80105u;
  app.sim_sampling_rate = 200;
  app.sim_udp_control_port = 1;
  app.sim_udp_debug_port = 65535;
  app.SetMotionConfigFile("cfg\\motion rec.bin");
  app.sim_debug_type = 1;
  app.vban_udp_listen_port = 6000;
  app.SaveConfig();
  const std::string first = dir_.Read("config.ini");

  CApplication loaded;
  loaded.LoadConfig();
  EXPECT_EQ(app.flags.load(), loaded.flags.load());
  EXPECT_EQ(1, loaded.battery_check_mode.load());
  EXPECT_EQ("Wireless Pad [USB] it's", Device(loaded));
  EXPECT_EQ(7u, loaded.battery_check_device_axis.load());
  EXPECT_EQ(3, loaded.sim_serial_port);
  EXPECT_EQ(0xC0A80105u, loaded.sim_ip);
  EXPECT_EQ(200u, loaded.sim_sampling_rate);
  EXPECT_EQ(5000u, loaded.motion_period.load());
  EXPECT_EQ(1, loaded.sim_udp_control_port);
  EXPECT_EQ(65535, loaded.sim_udp_debug_port);
  EXPECT_STREQ("cfg\\motion rec.bin", loaded.sim_motion_cfg_file);
  EXPECT_EQ(1, loaded.sim_debug_type);
  EXPECT_EQ(6000, loaded.vban_udp_listen_port);
  loaded.SaveConfig();
  EXPECT_EQ(first, dir_.Read("config.ini"));
}

// The section is written whole in the key order, whatever it held; the text
// around it stays byte for byte.
TEST_F(SettingsFile, SectionIsRewrittenWholeBetweenTheOtherText) {
  dir_.Write("config.ini", "A=1\r\n[Config]\r\nFLAGS=1\r\nOLD_KEY=2\r\n[Other]\r\nX=2\r\n");
  CApplication app;
  app.LoadConfig();
  app.SaveConfig();
  std::string expected = kDefaultConfig;
  expected.replace(expected.find("FLAGS=17"), 8, "FLAGS=1");
  EXPECT_EQ("A=1\r\n" + expected + "[Other]\r\nX=2\r\n", dir_.Read("config.ini"));
}

// Texts that would break a line or a section, saved, loaded and saved
// again three times: the same value and the same bytes every time.
TEST_F(SettingsFile, AwkwardTextsReadBackAndKeepTheFileAsItIs) {
  const std::string awkward[] = {
      "a\rb", "a\nb", "Pad\r\n[Other]\r\nZ", "\r\n[Config]\r\nFLAGS=0", "[", "]", "[x]", "\"q\"", "'q'",
      "a\"b'c", "\"", "k=v", "a;b", "a//b", "/* x", "\xC3\xBC\xE2\x82\xAC", " ", std::string(127, '['),
      std::string(63, '\'') + std::string(64, '"'), "\\'\\"};
  for (const std::string& value : awkward) {
    const std::string name = testsupport::Escaped(value);
    // Line ends are written as blanks.
    std::string read = value;
    for (char& c : read) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    dir_.Write("config.ini", "; head\r\n[Other]\r\nX=1\r\n");
    std::string first;
    for (int save = 1; save <= 3; ++save) {
      CApplication app;
      if (save == 1) {
        app.SetBatteryCheckDevice(value.c_str());
        app.SetMotionConfigFile(value.c_str());
      } else {
        app.LoadConfig();
      }
      EXPECT_EQ(save == 1 ? value : read, Device(app)) << name << " save " << save;
      EXPECT_EQ(save == 1 ? value : read, std::string(app.sim_motion_cfg_file)) << name << " save " << save;
      app.SaveConfig();
      if (save == 1) first = dir_.Read("config.ini");
      else EXPECT_EQ(first, dir_.Read("config.ini")) << name << " save " << save;
    }
    EXPECT_EQ(0u, first.find("; head\r\n[Other]\r\nX=1\r\n[Config]\r\n")) << name;
  }
}

// A "[" without "]" on its line is no section: the [Config] behind it keeps
// its values, and a save replaces it instead of adding another.
TEST_F(SettingsFile, ALoneBracketBeforeTheSectionKeepsItsValues) {
  const std::string head = "[Notes\r\nwritten by hand\r\n";
  dir_.Write("config.ini", head + "[Config]\r\nSIM_IP=10.9.8.7\r\nSIM_SAMPLING_RATE=100\r\n");
  CApplication app;
  app.LoadConfig();
  EXPECT_EQ(0x0A090807u, app.sim_ip);
  EXPECT_EQ(100u, app.sim_sampling_rate);
  app.SaveConfig();
  std::string expected = kDefaultConfig;
  expected.replace(expected.find("SIM_IP=255.255.255.255"), 22, "SIM_IP=10.9.8.7");
  expected.replace(expected.find("SIM_SAMPLING_RATE=50"), 20, "SIM_SAMPLING_RATE=100");
  EXPECT_EQ(head + expected, dir_.Read("config.ini"));
}

// A save writes into the file that is there: its mode stays, and a link
// stays a link to the file that now holds the settings.
TEST_F(SettingsFile, SavingKeepsTheModeAndTheLink) {
  dir_.Write("config.ini", "[Config]\r\nFLAGS=1\r\n");
  ASSERT_EQ(0, chmod(dir_.File("config.ini").c_str(), 0600));
  CApplication app;
  app.LoadConfig();
  app.SaveConfig();
  EXPECT_EQ(S_IFREG | 0600, ModeOf(dir_.File("config.ini")));
  EXPECT_EQ("FLAGS=1", SavedLine("FLAGS"));

  ASSERT_EQ(0, rename(dir_.File("config.ini").c_str(), dir_.File("shared.ini").c_str()));
  ASSERT_EQ(0, symlink("shared.ini", dir_.File("config.ini").c_str()));
  app.flags = 5;
  app.SaveConfig();
  EXPECT_TRUE(S_ISLNK(ModeOf(dir_.File("config.ini"))));
  EXPECT_EQ(S_IFREG | 0600, ModeOf(dir_.File("shared.ini")));
  EXPECT_EQ("FLAGS=5", SavedLine("FLAGS"));
}

// A config.ini that its user may not write is not replaced: the save fails,
// says so, and the file keeps every byte and its mode.
TEST_F(SettingsFile, SavingAFileThatMayNotBeWrittenFails) {
  const std::string old = "[Config]\r\nFLAGS=1\r\n";
  dir_.Write("config.ini", old);
  ASSERT_EQ(0, chmod(dir_.File("config.ini").c_str(), 0444));
  // The folder itself may be written: only the file's own mode forbids it.
  int code = -1;
  const std::string why = AsAPlainUser(
      [] {
        LogLines log;
        CApplication app;
        app.LoadConfig();
        app.flags = 5;
        app.SaveConfig();
        return app.flags.load() == 5 && log.Text().find("config.ini") != std::string::npos ? 0 : 1;
      },
      &code);
  if (!why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(0, code);
  EXPECT_EQ(old, dir_.Read("config.ini"));
  EXPECT_EQ(S_IFREG | 0444, ModeOf(dir_.File("config.ini")));
  EXPECT_FALSE(TemporaryFilesIn(dir_.path()));
}

// On a full disk the save fails, says so, and the old file stays whole.
TEST_F(SettingsFile, SavingOnAFullDiskFails) {
  const std::string why = testsupport::WhyNoSmallTmpfs();
  if (!why.empty()) GTEST_SKIP() << why;
  dir_.MakeDir("disk");
  const std::string disk = dir_.File("disk");
  const std::string old = "[Config]\r\nFLAGS=1\r\n";
  const int code = testsupport::RunInChild([&] {
    if (!testsupport::MountSmallTmpfs(disk, 64 * 1024) || chdir(disk.c_str()) != 0) return testsupport::kChildCannot;
    int fd = open("config.ini", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, old.data(), old.size()) != static_cast<ssize_t>(old.size()) || close(fd) != 0) return 2;
    // Fill the disk to its last byte.
    fd = open("filler", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char block[4096] = {};
    while (write(fd, block, sizeof block) > 0) {
    }
    while (write(fd, block, 1) > 0) {
    }
    close(fd);
    LogLines log;
    CApplication app;
    app.LoadConfig();
    app.SaveConfig();
    char bytes[256] = {};
    fd = open("config.ini", O_RDONLY);
    const ssize_t n = read(fd, bytes, sizeof bytes);
    close(fd);
    if (n != static_cast<ssize_t>(old.size()) || old != std::string(bytes, static_cast<size_t>(n))) return 3;
    if (log.Text().find("config.ini") == std::string::npos) return 4;
    return TemporaryFilesIn(".") ? 5 : 0;
  });
  EXPECT_EQ(0, code) << "2: set-up, 3: the old file changed, 4: no log line, 5: a temporary file left";
}

// A FIFO named config.ini, or by SIM_MOTION_CFG_FILE, is neither waited on
// nor replaced; the log says why the settings are not read.
TEST_F(SettingsFile, AFifoIsNeitherWaitedOnNorReplaced) {
  ASSERT_EQ(0, mkfifo(dir_.File("config.ini").c_str(), 0600));
  ASSERT_EQ(0, mkfifo(dir_.File("m.fifo").c_str(), 0600));
  const int code = testsupport::RunInChild(
      [] {
        LogLines log;
        CApplication app;
        app.flags = 0;
        app.LoadConfig();
        app.SaveConfig();
        if (app.flags.load() != 0) return 1;
        if (log.Text().find("config.ini") == std::string::npos) return 2;
        return 0;
      },
      20);
  EXPECT_EQ(0, code) << (code < 0 ? "waited on the FIFO" : "no log line");
  EXPECT_TRUE(S_ISFIFO(ModeOf(dir_.File("config.ini"))));

  ASSERT_EQ(0, unlink(dir_.File("config.ini").c_str()));
  dir_.Write("config.ini", "[Config]\r\nSIM_MOTION_CFG_FILE=m.fifo\r\n");
  const int record = testsupport::RunInChild(
      [] {
        LogLines log;
        CApplication app;
        app.LoadConfig();
        app.SaveMotionConfig();
        return log.Text().find("m.fifo") != std::string::npos ? 0 : 2;
      },
      20);
  EXPECT_EQ(0, record) << (record < 0 ? "waited on the FIFO" : "no log line");
  EXPECT_TRUE(S_ISFIFO(ModeOf(dir_.File("m.fifo"))));
}

// Texts longer than their fields are cut, never inside a character: the
// record file's name to 127 bytes, a controller's name to 1023 (so a name
// longer than 127 bytes is kept whole).
TEST_F(SettingsFile, LongTextsAreCutToTheirFields) {
  const size_t device = CApplication::kBatteryDeviceField - 1;
  struct {
    std::string value;
    std::string file_kept;
    std::string device_kept;
  } cases[] = {{std::string(300, 'p'), std::string(127, 'p'), std::string(300, 'p')},
               {std::string(126, 'a') + "\xC3\xBC" "b", std::string(126, 'a'), std::string(126, 'a') + "\xC3\xBC" "b"},
               {std::string(127, 'a'), std::string(127, 'a'), std::string(127, 'a')},
               {std::string(device - 1, 'a') + "\xC3\xBC", std::string(127, 'a'), std::string(device - 1, 'a')},
               {std::string(device + 10, 'q'), std::string(127, 'q'), std::string(device, 'q')}};
  for (const auto& c : cases) {
    dir_.Write("config.ini", "[Config]\r\nBATTERY_CHECK_DEVICE=" + c.value + "\r\nSIM_MOTION_CFG_FILE=" + c.value +
                                 "\r\n");
    CApplication app;
    app.LoadConfig();
    EXPECT_EQ(c.device_kept, Device(app)) << c.value.size();
    EXPECT_EQ(c.file_kept, std::string(app.sim_motion_cfg_file));
  }
}

// A quote or apostrophe in [Config] that does not close on its line takes in
// the lines behind it: the log says once where, and names the last line
// whose keys are not read, also when another quote opens where the first
// closes.
TEST_F(SettingsFile, AStringRunningPastItsLineIsLoggedOnce) {
  const std::string prefix = "Settings file config.ini: the quoted text opened on line ";
  const struct {
    std::string text;
    std::string logged;  // "" for no line
    uint32_t rate;       // SIM_SAMPLING_RATE as read
  } cases[] = {
      {"[Config]\r\n; don't edit\r\nFLAGS=16\r\nBATTERY_CHECK_DEVICE=Bob's pad\r\nSIM_SAMPLING_RATE=30\r\n",
       prefix + "2 of [Config] runs on to line 4: the keys up to there are not read and keep their values\n", 30},
      {"[Other]\r\nA='x\r\n[Config]\r\nFLAGS=16\r\nNAME=\"it's\r\nSIM_SAMPLING_RATE=30\r\n",
       prefix + "5 of [Config] is never closed: the keys behind it are not read and keep their values\n", 50},
      {"[Config]\nFLAGS=16\rBATTERY_CHECK_DEVICE=\"Bob's pad\"\rSIM_SAMPLING_RATE=30\r[B]\r'\r'\r", "", 30},
      // The quote that closes on line 5 is followed by one that never does.
      {"[Config]\r\nFLAGS=16\r\nBATTERY_CHECK_DEVICE=\"My Pad\r\nBATTERY_CHECK_MODE=1\r\nSIM_IP=\"10.1.2.3\"\r\n"
       "SIM_SAMPLING_RATE=30\r\n[T]\r\n",
       prefix + "3 of [Config] runs on to line 5, and quoted text behind it is never closed: "
                "the keys from line 3 on are not read and keep their values\n", 50},
      {"[Config]\r\nA='x\r\ny' 'z\r\nw'\r\nSIM_SAMPLING_RATE=30\r\n",
       prefix + "2 of [Config] runs on to line 3, and quoted text behind it runs on to line 4: "
                "the keys up to there are not read and keep their values\n", 30},
      // Two apart: each named.
      {"[Config]\r\n; don't\r\n; it's\r\nFLAGS=16\r\n; won't\r\n; isn't\r\nSIM_SAMPLING_RATE=30\r\n",
       prefix + "2 of [Config] runs on to line 3: the keys up to there are not read and keep their values\n" +
           prefix + "5 of [Config] runs on to line 6: the keys up to there are not read and keep their values\n", 30},
  };
  for (const auto& c : cases) {
    dir_.Write("config.ini", c.text);
    LogLines log;
    CApplication app;
    app.LoadConfig();
    EXPECT_EQ(log.Text(), c.logged) << testsupport::Escaped(c.text);
    EXPECT_EQ(c.rate, app.sim_sampling_rate.load()) << testsupport::Escaped(c.text);
  }
}

// A NUL or Ctrl-Z outside quotes ends the text: the log names its line once,
// the settings behind it are not read, and a save keeps every byte behind it.
TEST_F(SettingsFile, ATextEndedByANulIsLoggedOnce) {
  const std::string nul(1, '\0');
  const std::string tail = "\r\n[Config]\r\nFLAGS=16\r\n";
  const std::string logged = "Settings file config.ini: a NUL byte on line 2 ends the text; "
                             "the lines after it are kept as they are\n";
  const struct {
    std::string file;
    std::string logged;
    std::string kept;  // the bytes behind the saved section
    uint32_t flags;    // FLAGS as read
  } cases[] = {
      {"[A]\r\nX=1" + nul + tail, logged, nul + tail, 0},
      {Utf16Of("[A]\r\nX=1" + nul + tail, TextEncoding::utf16le), logged, "", 0},
      {"[Config]\r\nFLAGS=16\r\nSIM\x1A_SAMPLING_RATE=30\r\n",
       "Settings file config.ini: a Ctrl-Z byte on line 3 ends the text; the lines after it are kept as they are\n",
       "\x1A_SAMPLING_RATE=30\r\n", 16},
      {"[Config]\r\nFLAGS=16\r\n" + nul, "", nul, 16},                                   // nothing behind it
      {"[Config]\r\nBATTERY_CHECK_DEVICE=\"a" + nul + "b\"\r\nFLAGS=16\r\n", "", "", 16},  // inside quotes
  };
  for (const auto& c : cases) {
    dir_.Write("config.ini", c.file);
    LogLines log;
    CApplication app;
    app.flags = 0;
    app.LoadConfig();
    app.SaveConfig();
    EXPECT_EQ(log.Text(), c.logged) << testsupport::Escaped(c.file);
    EXPECT_EQ(c.flags, app.flags.load()) << testsupport::Escaped(c.file);
    if (!c.kept.empty()) {
      const std::string saved = dir_.Read("config.ini");
      ASSERT_GE(saved.size(), c.kept.size());
      EXPECT_EQ(saved.substr(saved.size() - c.kept.size()), c.kept) << testsupport::Escaped(saved);
    }
  }
}

// A controller's name reads back as it was stored whatever the file's
// encoding: a Latin-1 name is kept as its UTF-8, which UTF-8 and UTF-16
// files alike hold without change.
TEST_F(SettingsFile, AControllerNameReadsBackTheSameInEveryEncoding) {
  for (TextEncoding encoding : {TextEncoding::bytes, TextEncoding::utf16le, TextEncoding::utf16be}) {
    const std::string empty = "[Config]\r\n";
    dir_.Write("config.ini", encoding == TextEncoding::bytes ? empty : Utf16Of(empty, encoding));
    CApplication app;
    app.SetBatteryCheckDevice("Manette \xE9lite");
    app.SaveConfig();
    CApplication again;
    again.LoadConfig();
    EXPECT_EQ(Device(app), Device(again)) << static_cast<int>(encoding);
    EXPECT_EQ("Manette \xC3\xA9lite", Device(again));
  }
}

// config.ini saved as UTF-16 ("Unicode" in Windows editors), either byte
// order: read as text, and saved back in UTF-16 with its mark, every other
// section kept.
TEST_F(SettingsFile, AUtf16FileIsReadAndSavedBackAsUtf16) {
  const std::string text = "[Other]\r\nNAME=\xC3\xA9l\xC3\xA8ve \xF0\x9F\x8E\xAE\r\n\r\n[Config]\r\nFLAGS=16\r\n"
                           "BATTERY_CHECK_DEVICE=\"Manette \xC3\xA9lite\"\r\nSIM_SAMPLING_RATE=30\r\n[B]\r\nY=2\r\n";
  for (TextEncoding encoding : {TextEncoding::utf16le, TextEncoding::utf16be}) {
    const std::string file = Utf16Of(text, encoding);
    ASSERT_EQ(Utf16MarkOf(file.data(), file.size()), encoding);
    dir_.Write("config.ini", file);
    CApplication app;
    app.LoadConfig();
    EXPECT_EQ(16u, app.flags.load());
    EXPECT_EQ(30u, app.sim_sampling_rate.load());
    EXPECT_EQ("Manette \xC3\xA9lite", Device(app));
    app.flags = 17;
    app.SaveConfig();
    const std::string saved = dir_.Read("config.ini");
    std::string back;
    ASSERT_TRUE(Utf8OfUtf16(saved.data(), saved.size(), encoding, &back)) << testsupport::Escaped(saved);
    EXPECT_EQ(back.rfind("[Other]\r\nNAME=\xC3\xA9l\xC3\xA8ve \xF0\x9F\x8E\xAE\r\n\r\n[Config]\r\nFLAGS=17\r\n", 0), 0u)
        << testsupport::Escaped(back);
    EXPECT_NE(back.find("BATTERY_CHECK_DEVICE=\"Manette \xC3\xA9lite\"\r\n"), std::string::npos);
    EXPECT_EQ(back.substr(back.size() - 14), "\r\n\r\n[B]\r\nY=2\r\n");
    // Saved again, nothing changes.
    app.SaveConfig();
    EXPECT_EQ(saved, dir_.Read("config.ini"));
  }
}

// UTF-16 that is not whole (an odd length, half a surrogate pair) cannot be
// turned into text and back without loss: it is not read, never written, and
// the log says why.
TEST_F(SettingsFile, BrokenUtf16IsNeitherReadNorWritten) {
  const std::string text = "[Config]\r\nFLAGS=16\r\n[B]\r\nY=2\r\n";
  const std::string whole = Utf16Of(text, TextEncoding::utf16le);
  const std::string lone_half = Utf16Of("[Config]\r\nFLAGS=16\r\n", TextEncoding::utf16le) + std::string("\x00\xD8", 2);
  const std::string marked = "Script config.ini is marked as UTF-16 but is not whole UTF-16 text";
  // Saved without its mark, in either byte order, or with an empty first line.
  const std::string unmarked = "Script config.ini has no UTF-16 mark but holds a NUL in every other byte of its "
                               "first line (UTF-16 saved without its mark): it is not read and never written";
  const struct {
    std::string file;
    std::string logged;
  } cases[] = {{whole + "x", marked},
               {lone_half, marked},
               {std::string("\xFE\xFF\xDC\x00", 4), marked},
               {whole.substr(2), unmarked},
               {Utf16Of(text, TextEncoding::utf16be).substr(2), unmarked},
               {Utf16Of("\r\n" + text, TextEncoding::utf16le).substr(2), unmarked}};
  for (const auto& c : cases) {
    const std::string& file = c.file;
    dir_.Write("config.ini", file);
    LogLines log;
    CApplication app;
    app.flags = 0;
    app.LoadConfig();
    app.SaveConfig();
    EXPECT_EQ(0u, app.flags.load());
    EXPECT_EQ(file, dir_.Read("config.ini"));
    EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("Settings file config.ini could not be written: the settings are not saved"),
              std::string::npos);
  }
}

// A config.ini that is there but cannot be read changes no setting and is
// never replaced by a save.
TEST_F(SettingsFile, UnreadableFileIsLeftUntouched) {
  dir_.MakeDir("config.ini");
  CApplication app;
  app.flags = 0;
  app.LoadConfig();
  app.SaveConfig();
  EXPECT_EQ(0u, app.flags.load());
  EXPECT_FALSE(dir_.Exists("config.ini/config.ini"));
  EXPECT_EQ(0, rmdir(dir_.File("config.ini").c_str()));  // still an empty folder

  const std::string old = "[Config]\r\nFLAGS=0\r\n";
  dir_.Write("config.ini", old);
  ASSERT_EQ(0, chmod(dir_.File("config.ini").c_str(), 0));
  int code = -1;
  const std::string why = AsAPlainUser(
      [] {
        CApplication locked;
        locked.LoadConfig();
        locked.SaveConfig();
        return locked.flags.load() == 17u ? 0 : 1;
      },
      &code);
  if (!why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(0, code);
  chmod(dir_.File("config.ini").c_str(), 0600);
  EXPECT_EQ(old, dir_.Read("config.ini"));
}

TEST_F(SettingsFile, MotionRecordFileReplacesItsOwnLeadingBytes) {
  const std::string defaults = Record(CApplication());
  std::string full;
  for (int i = 0; i < 200; ++i) full += static_cast<char>(0xA0 + i % 50);
  struct {
    const char* name;
    int size;  // -1: no file
  } cases[] = {{"missing", -1}, {"empty", 0}, {"13 bytes", 13}, {"whole", 125}, {"longer", 200}};
  for (const auto& c : cases) {
    dir_.MakeDir("data");
    if (c.size >= 0) dir_.Write("data/m.cfg", full.substr(0, c.size));
    dir_.Write("config.ini", "[Config]\r\nSIM_MOTION_CFG_FILE=data\\m.cfg\r\n");
    CApplication app;
    app.LoadConfig();
    const size_t n = c.size < 0 ? 0 : std::min<size_t>(c.size, MotionConfig::kSize);
    EXPECT_EQ(full.substr(0, n) + defaults.substr(n), Record(app)) << c.name;
    if (c.size >= 0) unlink(dir_.File("data/m.cfg").c_str());
  }
  // 13 bytes: the reserved bytes and AccXGain come from the file.
  dir_.Write("data/m.cfg", std::string(9, '\0') + std::string("\x00\x00\x20\x40", 4));
  CApplication app;
  app.LoadConfig();
  EXPECT_EQ(2.5f, app.motion_config.AccXGain());
  EXPECT_EQ(1.0f, app.motion_config.AccYGain());
}

// Without a config.ini the record file is not read either.
TEST_F(SettingsFile, NoConfigMeansNoRecordFile) {
  dir_.Write("m.cfg", std::string(125, '\x7F'));
  CApplication app;
  app.SetMotionConfigFile("m.cfg");
  const std::string before = Record(app);
  app.LoadConfig();
  EXPECT_EQ(before, Record(app));
}

}  // namespace
