// The section writer: the exact bytes it writes, values that must read back,
// stable repeated saves and a failed write that leaves the old file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "Exec/exec_base.h"
#include "Exec/script_writer.h"
#include "Exec/utf16_text.h"
#include "tests/support/ini_round_trip.h"
#include "tests/unit/exec_scripts/script_fixture.h"

namespace {

using namespace std::string_literals;

// The second argument of each KeywordValue is the id that the AddKey calls below take, so id 2
// writes BATTERY_CHECK_DEVICE and id 8 writes SIM_MOTION_CFG_FILE. An id missing from the table,
// such as 99, writes nothing. The null entry ends the table.
const ScriptKeyword kConfig[] = {
    {"FLAGS", KeywordValue(1, 0)},         {"BATTERY_CHECK_MODE", KeywordValue(1, 1)},
    {"BATTERY_CHECK_DEVICE", KeywordValue(1, 2)}, {"BATTERY_CHECK_DEVICE_AXIS", KeywordValue(1, 3)},
    {"SIM_SERIAL_PORT", KeywordValue(1, 4)}, {"SIM_IP", KeywordValue(1, 5)},
    {"SIM_UDP_CONTROL_PORT", KeywordValue(1, 6)}, {"SIM_UDP_DEBUG_PORT", KeywordValue(1, 7)},
    {"SIM_MOTION_CFG_FILE", KeywordValue(1, 8)}, {"SIM_SAMPLING_RATE", KeywordValue(1, 9)},
    {"VBAN_UDP_LISTEN_PORT", KeywordValue(1, 10)}, {"SIM_DEBUG_TYPE", KeywordValue(1, 11)},
    {nullptr, 0}};

// The config keywords are set before each test and set back to none in the destructor, so the
// table does not outlive the test that set it.
class Writer : public ScriptLayer {
 protected:
  Writer() { SetConfigKeywords(kConfig); }
  ~Writer() override { SetConfigKeywords(nullptr); }

  // Opens config.ini (or makes it), adds the keys and writes the section.
  bool Save(const std::function<void(Script*)>& addKeys) {
    // An existing config.ini is loaded. If that fails, NewConfigResource makes the file, and it
    // refuses a file that already exists, so Save then returns false.
    Script* script = OpenScript("config.ini", nullptr, 0);
    if (script == nullptr) script = static_cast<Script*>(NewConfigResource(ScriptsList()));
    if (script == nullptr) return false;
    // BeginConfigSection must come before the keys and WriteSection after them. The script is
    // released whether or not the write succeeded, and the result reports only the write.
    BeginConfigSection(script);
    addKeys(script);
    bool written = WriteSection(script);
    RemoveResource(script);
    return written;
  }
};

// In each case the text outside the old [Config] section keeps its bytes. The section is written
// as its header, one line per key in the order added, then a blank line. With no section it goes
// at the end, after a "\r\n" when the last line lacks one, or in front of a ^Z. A header read as
// "[config]" is written back as "[Config]".
TEST_F(Writer, WritesTheSectionBetweenTheOldText) {
  auto flags17 = [](Script* s) {
    AddKeyLong(s, 0, 17);
    AddKeyLong(s, 1, 2);
  };
  struct Case {
    const char* name;
    std::string before;
    std::function<void(Script*)> keys;
    std::string after;
  } cases[] = {
      {"replaced", "A=1\r\n[Config]\r\nFLAGS=1\r\n[Other]\r\nX=2\r\n", flags17,
       "A=1\r\n[Config]\r\nFLAGS=17\r\nBATTERY_CHECK_MODE=2\r\n\r\n[Other]\r\nX=2\r\n"},
      {"appended", "[Other]\r\nX=2\r\n", flags17,
       "[Other]\r\nX=2\r\n[Config]\r\nFLAGS=17\r\nBATTERY_CHECK_MODE=2\r\n\r\n"},
      {"after a last line without line end", "X=2", flags17,
       "X=2\r\n[Config]\r\nFLAGS=17\r\nBATTERY_CHECK_MODE=2\r\n\r\n"},
      {"empty file", "", flags17, "[Config]\r\nFLAGS=17\r\nBATTERY_CHECK_MODE=2\r\n\r\n"},
      {"in front of a ^Z", "X=2\r\n\x1A" "junk", flags17,
       "X=2\r\n[Config]\r\nFLAGS=17\r\nBATTERY_CHECK_MODE=2\r\n\r\n\x1A" "junk"},
      // Hand-edited files: whatever the old section holds, it ends at the
      // next line that starts with "[".
      {"an apostrophe in a ; comment", "[Config]\r\n; don't edit by hand\r\nFLAGS=16\r\n[Notes]\r\n; it's mine\r\nA=1\r\n[Last]\r\nB=2\r\n",
       flags17, "[Config]\r\nFLAGS=17\r\nBATTERY_CHECK_MODE=2\r\n\r\n[Notes]\r\n; it's mine\r\nA=1\r\n[Last]\r\nB=2\r\n"},
      {"an apostrophe in an unquoted value", "[Config]\r\nBATTERY_CHECK_DEVICE=Bob's pad\r\n[Notes]\r\nNAME=Ann's\r\n[Last]\r\n",
       flags17, "[Config]\r\nFLAGS=17\r\nBATTERY_CHECK_MODE=2\r\n\r\n[Notes]\r\nNAME=Ann's\r\n[Last]\r\n"},
      {"an unclosed quote", "[Config]\r\nSIM_MOTION_CFG_FILE=\"C:\\m.bin\r\n[Other]\r\nNAME=\"x\"\r\n", flags17,
       "[Config]\r\nFLAGS=17\r\nBATTERY_CHECK_MODE=2\r\n\r\n[Other]\r\nNAME=\"x\"\r\n"},
      {"an unclosed comment", "[Config]\r\nFLAGS=16 /* note\r\n[Other]\r\nX=1 */\r\n", flags17,
       "[Config]\r\nFLAGS=17\r\nBATTERY_CHECK_MODE=2\r\n\r\n[Other]\r\nX=1 */\r\n"},
      {"a line that starts with [ but has no ]", "[Config]\r\nFLAGS=16\r\n[Notes\r\nFLAGS=99\r\n", flags17,
       "[Config]\r\nFLAGS=17\r\nBATTERY_CHECK_MODE=2\r\n\r\n[Notes\r\nFLAGS=99\r\n"},
      {"a BOM", "\xEF\xBB\xBF[Config]\r\nFLAGS=16\r\n[Other]\r\nX=1\r\n", flags17,
       "\xEF\xBB\xBF[Config]\r\nFLAGS=17\r\nBATTERY_CHECK_MODE=2\r\n\r\n[Other]\r\nX=1\r\n"},
      {"an indented header", "  [Config]\r\nFLAGS=16\r\n", flags17, "  [Config]\r\nFLAGS=17\r\nBATTERY_CHECK_MODE=2\r\n\r\n"},
      {"a NUL in a quoted value of an earlier section", "[A]\r\nX=\"a\0b\"\r\n[Config]\r\nFLAGS=16\r\n"s,
       flags17, "[A]\r\nX=\"a\0b\"\r\n[Config]\r\nFLAGS=17\r\nBATTERY_CHECK_MODE=2\r\n\r\n"s},
      {"a NUL in a quoted value, no section", "[A]\r\nX=\"a\0b\"\r\n"s, flags17,
       "[A]\r\nX=\"a\0b\"\r\n[Config]\r\nFLAGS=17\r\nBATTERY_CHECK_MODE=2\r\n\r\n"s},
      {"comments and a [ inside the old section",
       "[config]\r\nBATTERY_CHECK_DEVICE=\"Pad [USB]\"\r\n// old [x]\r\n\r\n  [Other]\r\nX=2", flags17,
       "[Config]\r\nFLAGS=17\r\nBATTERY_CHECK_MODE=2\r\n\r\n  [Other]\r\nX=2"},
      {"values", "",
       [](Script* s) {
         // A key added by id starts with no values; each AddValueLong appends one, giving
         // "FLAGS=1,2". Key 3, left without values, writes "BATTERY_CHECK_DEVICE_AXIS=" with
         // nothing after it.
         ScriptKey* key = AddKeyById(&s->keys, 0);
         AddValueLong(key, 1);
         AddValueLong(key, 2);
         AddKeyLong(s, 99, 5);  // no such key: left out
         AddKeyById(&s->keys, 3);
         // Strings are quoted only where needed. A blank or an apostrophe takes double quotes, a
         // value holding double quotes takes single quotes, and both "" and nullptr write "".
         AddKeyString(s, 2, "my file.bin");
         AddKeyString(s, 8, "it's");
         AddKeyString(s, 2, "\"x y\"");  // its quotes are part of the value
         AddKeyString(s, 8, "");
         AddKeyString(s, 8, nullptr);
         // AddKeyIp and AddKeyU8 take no id here, yet they write SIM_IP (id 5) and SIM_SERIAL_PORT
         // (id 4). The address 0x0A000001 is written in dotted form as 10.0.0.1.
         AddKeyIp(s, 0x0A000001);
         AddKeyU8(s, 200);
         AddKeyU16(s, 6, 65535);
         AddKeyLong(s, 9, -5);
         AddValueRaw(AddKeyById(&s->keys, 10), "");
       },
       "[Config]\r\nFLAGS=1,2\r\nBATTERY_CHECK_DEVICE_AXIS=\r\nBATTERY_CHECK_DEVICE=\"my file.bin\"\r\n"
       "SIM_MOTION_CFG_FILE=\"it's\"\r\nBATTERY_CHECK_DEVICE='\"x y\"'\r\nSIM_MOTION_CFG_FILE=\"\"\r\n"
       "SIM_MOTION_CFG_FILE=\"\"\r\nSIM_IP=10.0.0.1\r\nSIM_SERIAL_PORT=200\r\nSIM_UDP_CONTROL_PORT=65535\r\n"
       "SIM_SAMPLING_RATE=-5\r\nVBAN_UDP_LISTEN_PORT=\"\"\r\n\r\n"},
  };
  // Each case starts from its own file, and a save that succeeds must leave resourceError at 0.
  for (const Case& c : cases) {
    dir_.Write("config.ini", c.before);
    EXPECT_TRUE(Save(c.keys)) << c.name;
    EXPECT_EQ(c.after, dir_.Read("config.ini")) << c.name;
    EXPECT_EQ(0u, GetExecBase().resourceError);
  }
}

// Each value is written alone with AddKeyString and read back through NextStringParam, so what the
// writer quotes must parse to the same text.
TEST_F(Writer, ValuesReadBackAsTheyWereWritten) {
  const std::vector<std::string> values = {"",          "my file.bin", "it's",        "Pad(USB)",   "a,b",
                                           "x=y",       "C:\\dir\\f.bin", "Pad [USB]", "say \"hi\"", "http://h/f",
                                           "\xC3\xBC",  "'it'",        "\"abc",       "tab\there", "a\\'b\"",
                                           "line\r\nend", std::string(600, 'p')};
  for (const std::string& value : values) {
    // A line end is written as a blank: a value never spans lines.
    std::string expected = value;
    // CR and LF each become one blank, so "line\r\nend" reads back as "line  end", with two
    // blanks.
    for (char& c : expected) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    dir_.Write("config.ini", "");
    ASSERT_TRUE(Save([&](Script* s) { AddKeyString(s, 2, value.c_str()); })) << value;
    Script* script = OpenScript("config.ini", nullptr, 0);
    ASSERT_NE(nullptr, script);
    // The callback captures nothing, so its result has to go through a static. "<no callback>" is
    // left there when ParseSection never calls it.
    static std::string read;
    read = "<no callback>";
    ParseSection(script, "Config", kConfig, [](uint32_t, ValueCursor* cursor) {
      read = NextStringParam(cursor);
      return 0;
    });
    RemoveResource(script);
    EXPECT_EQ(expected, read) << dir_.Read("config.ini");
  }
}

// Any old text, any values: the section reads back as written and a second
// and third write change no byte.
TEST(RoundTrip, SectionReadsBackAndRewritesTheSameBytes) {
  // The values are the ones a writer could get wrong: line ends, text that looks like a header,
  // quotes of both kinds, comment markers, ^Z, blanks at either end, long runs of "[" and of
  // quotes, and a byte that is not valid UTF-8.
  const std::vector<std::string> awkward = {
      "a\rb", "a\nb", "x\r\n[Other]\r\nZ", "\r\n[Config]\r\nKEY0=1", "[", "]", "[x]", "\"q\"", "'q'",
      "a\"b'c", "\"", "'", "\\'", "k=v", "a;b", "a//b", "/*", "*/", "\xC3\xBC\xE2\x82\xAC", "\x1A", "(", "",
      " lead", "trail ", std::string(127, '['), std::string(126, '"') + "\n", "Manette \xE9lite"};
  struct Old {
    std::string name;
    std::string text;
  };
  // Each entry is the whole file as it stands before the save.
  std::vector<Old> olds = {
      // The minimal input that lost every value: a lone "[" before the section.
      {"lone [", "["},
      {"lone [ line before the section", "[Notes\r\nwritten by hand\r\n[Config]\r\nKEY0=old\r\n"},
      {"empty", ""},
      {"other sections around it", "; c\r\n[A]\r\nX=\"1\r\n[B]\"\r\n[Config]\r\nKEY1=2\r\n[Z]\r\nY=3"},
      {"an open quote before it", "[A]\r\nX=\"open\r\n[Config]\r\nKEY0=1\r\n"},
      {"an open quote in it", "[Config]\r\nKEY0=\"open\r\n[Z]\r\nY='q'\r\n"},
      {"a ^Z", "[A]\r\n\x1A[Config]\r\n"},
      {"a NUL in a comment", std::string("[Config]\r\nKEY0=1 /* \0 */\r\n[Z]\r\n", 30)},
      {"apostrophes in a ; comment and a value", "[Config]\r\n; don't\r\nKEY0=Bob's\r\n[N]\r\n; it's\r\n[L]\r\nB=2"},
      {"an unclosed comment in it", "[Config]\r\nKEY0=1 /* note\r\n[Other]\r\nX=1 */\r\n"},
      {"a BOM", "\xEF\xBB\xBF[Config]\r\nKEY0=1\r\n[Z]\r\n"},
      {"a BOM and no section", "\xEF\xBB\xBF"},
      {"an indented header", " \t[Config]\r\nKEY0=1\r\n"},
      {"a NUL in a quoted value before it", "[A]\r\nX=\"a\0b\"\r\n[Config]\r\nKEY0=1\r\n"s},
      {"a NUL in a quoted value and no section", "[A]\r\nX='a\0b'\r\n"s},
      // A quote before the section that closed only inside the old section.
      {"a quote that closed in the old section", "[A]\r\nX=\"1\r\n\0\r\n[Config]\r\nKEY0=\"2\r\n"s},
      {"a NUL outside quotes before it", "[A]\r\nX=a\0b\r\n[Config]\r\nKEY0=1\r\n"s},
      {"a line that starts with [ and has no ]", "[Config]\r\nKEY0=1\r\n[Notes\r\nKEY0=2\r\n"},
      // UTF-16 that is not whole: an odd length, a lone half of a pair.
      {"UTF-16 of odd length", "\xFF\xFE[\0C\0]"s},
      {"UTF-16 with a lone half", "\xFE\xFF\0[\xD8\x3C\0]"s},
  };
  // Each text also as UTF-16 in both byte orders (a character beyond the
  // 16-bit range included).
  const size_t plain = olds.size() - 2;
  // The last two entries are already broken UTF-16 and are not encoded again. The other 18 each
  // get a comment line holding a 4-byte character and are added in both byte orders, 36 texts in
  // all.
  for (size_t i = 0; i < plain; ++i) {
    for (TextEncoding encoding : {TextEncoding::utf16le, TextEncoding::utf16be}) {
      olds.push_back({olds[i].name + (encoding == TextEncoding::utf16le ? " (UTF-16 LE)" : " (UTF-16 BE)"),
                      Utf16Of(olds[i].text + "\r\n; \xF0\x9F\x8E\xAE", encoding)});
    }
  }
  for (const auto& old : olds) {
    // An empty string means no fault. Each old text is tried with one plain value, then with each
    // awkward value followed by "after", so a value that swallows the next one shows, and then
    // with the first 16 awkward values together.
    EXPECT_EQ("", testsupport::SectionRoundTripFault(old.text, {"v"})) << old.name;
    for (const std::string& value : awkward) {
      EXPECT_EQ("", testsupport::SectionRoundTripFault(old.text, {value, "after"}))
          << old.name << " / " << testsupport::Escaped(value);
    }
    EXPECT_EQ("", testsupport::SectionRoundTripFault(old.text, awkward.size() > 16
                                                                   ? std::vector<std::string>(awkward.begin(), awkward.begin() + 16)
                                                                   : awkward))
        << old.name;
  }
}

// A value the reader could not take back in one token is written empty, and
// the log says so.
TEST_F(Writer, TooLongAValueIsWrittenEmptyWithALogLine) {
  // The hook lambda captures nothing, so the log lines collect in a static. The log level and hook
  // are put back before the check, so a failed write leaves them as they were.
  static std::string logged;
  logged.clear();
  ExecBase& base = GetExecBase();
  const int32_t level = base.logLevel;
  base.logLevel = 0;
  base.logHook = [](const char* line) { logged += std::string(line) + "\n"; };
  dir_.Write("config.ini", "");
  ASSERT_TRUE(Save([](Script* s) {
    // 65536 characters is more than the reader would take back as one token (60000 parse as one
    // value, 70000 end the parse), so the writer empties this value but still writes FLAGS after
    // it.
    AddKeyString(s, 2, std::string(65536, 'v').c_str());
    AddKeyLong(s, 0, 1);
  }));
  const std::string written = dir_.Read("config.ini");
  // EXPECT_TRUE is used instead of EXPECT_EQ so that a failure prints only the byte count, not 64
  // KB of text.
  EXPECT_TRUE(written == "[Config]\r\nBATTERY_CHECK_DEVICE=\"\"\r\nFLAGS=1\r\n\r\n") << written.size() << " bytes";
  base.logHook = nullptr;
  base.logLevel = level;
  EXPECT_NE(std::string::npos, logged.find("too long")) << logged;
}

TEST_F(Writer, RepeatedSavesGiveTheSameFile) {
  // The old section holds a comment with a "[" in it, which must go with the section and not start
  // a new one.
  dir_.Write("config.ini", "; head\r\n[Config]\r\nFLAGS=1 // [old]\r\n[Other]\r\nX=2\r\n");
  auto keys = [](Script* s) {
    AddKeyLong(s, 0, 33);
    AddKeyString(s, 2, "Pad [USB] (2)");
  };
  ASSERT_TRUE(Save(keys));
  const std::string first = dir_.Read("config.ini");
  ASSERT_TRUE(Save(keys));
  EXPECT_EQ(first, dir_.Read("config.ini"));
  EXPECT_EQ("; head\r\n[Config]\r\nFLAGS=33\r\nBATTERY_CHECK_DEVICE=\"Pad [USB] (2)\"\r\n\r\n[Other]\r\nX=2\r\n", first);

  // A value with a line end followed by "[" starts no section of its own:
  // its line ends are written as blanks.
  auto breaks = [](Script* s) {
    // Each CR and LF becomes a blank, giving "Pad  [Other]  Z" inside quotes, so the "[Other]" in
    // the value never begins a line. Two more saves must leave the bytes unchanged.
    AddKeyString(s, 2, "Pad\r\n[Other]\r\nZ");
    AddKeyLong(s, 3, 1);
  };
  ASSERT_TRUE(Save(breaks));
  const std::string broken = dir_.Read("config.ini");
  EXPECT_EQ("; head\r\n[Config]\r\nBATTERY_CHECK_DEVICE=\"Pad  [Other]  Z\"\r\nBATTERY_CHECK_DEVICE_AXIS=1\r\n\r\n"
            "[Other]\r\nX=2\r\n",
            broken);
  ASSERT_TRUE(Save(breaks));
  ASSERT_TRUE(Save(breaks));
  EXPECT_EQ(broken, dir_.Read("config.ini"));
}

TEST_F(Writer, MakesTheLastFolderLevel) {
  // The script is only allocated, not loaded from a file. Its file name is then pointed into the
  // folder "sub", which does not exist, and WriteSection has to make that folder.
  Script* script = static_cast<Script*>(GenericOpen(ScriptsList(), "config.ini", kResOwnName | kResFullPath, kResAllocate));
  ASSERT_NE(nullptr, script);
  SetString(&script->fileName, "sub\\config.ini");
  BeginConfigSection(script);
  AddKeyLong(script, 0, 1);
  EXPECT_TRUE(WriteSection(script));
  RemoveResource(script);
  EXPECT_EQ("[Config]\r\nFLAGS=1\r\n\r\n", dir_.Read("sub/config.ini"));
}

// A write that fails (the file size limit is hit) leaves the old file as it
// was and reports the failure.
TEST_F(Writer, AFailedWriteKeepsTheOldFile) {
  const std::string old = "[Other]\r\nX=2\r\n";
  dir_.Write("config.ini", old);
  // The work runs in a forked child so that the 8-byte file size limit and the ignored SIGXFSZ
  // touch only the child. With the signal ignored, a write past the limit fails instead of killing
  // the process.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{8, 8};
    setrlimit(RLIMIT_FSIZE, &limit);
    bool written = Save([](Script* s) { AddKeyString(s, 2, "a long enough value"); });
    // The child exits 0 only when Save reports failure and resourceError is 2. The parent then
    // checks that exit code and that the old bytes are still there.
    _exit(!written && GetExecBase().resourceError == 2 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(old, dir_.Read("config.ini"));
}

// QuotedValue leaves a value bare when it would read back as it is, such as "plain", "12" or a
// backslash. Otherwise it uses double quotes, or single quotes when the value holds a double
// quote.
TEST(Quoting, OnlyValuesThatWouldNotReadBack) {
  struct {
    const char* text;
    const char* written;
  } cases[] = {{"plain", "plain"},        {"12", "12"},           {"my file", "\"my file\""}, {"it's", "\"it's\""},
               {"\"a b\"", "'\"a b\"'"},   {"", "\"\""},           {"Pad(1)", "\"Pad(1)\""},   {"a/b", "\"a/b\""},
               {"say \"x\"", "'say \"x\"'"}, {"\"open", "'\"open'"}, {"'q'", "\"'q'\""},         {"a\\b", "a\\b"}};
  for (const auto& c : cases) EXPECT_EQ(c.written, QuotedValue(c.text)) << c.text;
}

}  // namespace
