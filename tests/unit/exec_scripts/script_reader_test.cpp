// The INI reader: which callbacks a text gives, on well-formed and hostile
// input, and the value readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Exec/script_reader.h"
#include "tests/unit/exec_scripts/script_fixture.h"

namespace {

using namespace std::string_literals;

const ScriptKeyword kTable[] = {{"FLAGS", KeywordValue(1, 0)},     {"LIST", KeywordValue(kAllValues, 1)},
                                {"K3", KeywordValue(3, 2)},        {"NONE", KeywordValue(0, 3)},
                                {"NEG", KeywordValue(0xFFFF, 4)},  {nullptr, 0}};

std::string g_trace;
uintptr_t g_user = 0;

int Record(uint32_t id, ValueCursor* cursor) {
  g_trace += std::to_string(id) + "[";
  bool first = true;
  for (Node* n = cursor->current; n->successor != nullptr; n = n->successor) {
    ScriptValue* value = static_cast<ScriptValue*>(n);
    if (!first) g_trace += '|';
    g_trace += value->text.text;
    g_user = value->user[0];
    first = false;
  }
  g_trace += "]";
  return 0;
}

class Reader : public ScriptLayer {
 protected:
  // The callbacks of parsing `text`, held in a block of exactly its size so
  // that any read past its end is caught.
  std::string Trace(const std::string& text, const char* section = nullptr) {
    Script* script = OpenScript("trace", text.data(), static_cast<uint32_t>(text.size()));
    EXPECT_NE(nullptr, script);
    if (script == nullptr) return "?";
    std::vector<char> exact(text.begin(), text.end());
    script->start = exact.data();
    script->end = exact.data() + exact.size();
    g_trace.clear();
    ParseSection(script, section, kTable, Record);
    script->start = script->end = nullptr;
    EXPECT_EQ(1, RemoveResource(script));
    return g_trace;
  }
};

TEST_F(Reader, CallbacksOfTexts) {
  const std::string longValue(60000, 'v');
  struct Case {
    std::string text;
    const char* section;
    std::string trace;
  } cases[] = {
      {"flags = 0x10\r\n", nullptr, "0[0x10]"},
      {"FLAGS=16,17\r\n", nullptr, ""},  // extra value: nothing, "17" skipped as a key
      {"FLAGS=16 // comment\r\n", nullptr, ""},
      {"K3=1,2\r\n3\r\nFLAGS=4\r\n", nullptr, "2[1|2|3]0[4]"},
      {"LIST=a b c\r\n", nullptr, "1[a|b|c]"},
      {"LIST=\r\nFLAGS=2\r\n", nullptr, "1[]0[2]"},
      {"FLAGS=\"a b\"\r\n", nullptr, "0[a b]"},
      {"FLAGS='it\\'s'\r\n", nullptr, "0[it's]"},
      {"FLAGS=x\"a b\"\r\n", nullptr, "0[xa b]"},
      {"FLAGS=/* c */7\r\n", nullptr, ""},  // the comment is an empty value; "7" follows on the line
      {"NONE\r\nNEG\r\n", nullptr, "3[]4[]"},
      {"NEG=5\r\n", nullptr, ""},
      {"UNKNOWN=1,2\r\nFLAGS=3\r\n", nullptr, "0[3]"},
      // The last line counts without a line end.
      {"FLAGS=16", nullptr, "0[16]"},
      {"FLAGS=1", nullptr, "0[1]"},
      {"FLAGS=1\t", nullptr, "0[1]"},
      {"K3=1,2", nullptr, "2[1|2]"},
      // ... but a bare key that ends the text is dropped.
      {"FLAGS=1\r\nFLAGS", nullptr, "0[1]"},
      {"FLAGS=", nullptr, "0[]"},
      // Sections.
      {"[Config]\r\nFLAGS=1\r\n[Other]\r\nFLAGS=2\r\n", "Config", "0[1]"},
      {"[Other]\r\nFLAGS=2\r\n[config]\r\nFLAGS=1\r\n", "Config", "0[1]"},
      {"[ Config ]\r\nFLAGS=1\r\n", "Config", ""},
      {"FLAGS=1\r\n[Next]\r\nFLAGS=2\r\n", nullptr, "0[1]"},
      {"[Config", "Config", ""},
      {"FLAGS=1\r\n[Config", nullptr, "0[1]"},
      // A header is a "[" that starts a line with its "]" on the same line.
      {"[Notes\r\nwritten by hand\r\n[Config]\r\nFLAGS=1\r\n", "Config", "0[1]"},
      {"x [Config]\r\nFLAGS=1\r\n", "Config", ""},
      {"\t [Config]\r\nFLAGS=1\r\n", "Config", "0[1]"},
      {"[Config]\r\nFLAGS=1 [x]\r\nK3=1,2,3\r\n", "Config", "2[1|2|3]"},
      // Any line that starts with "[" ends a section, "]" or not.
      {"[Config]\r\n[Notes\r\nK3=1,2,3\r\n", "Config", ""},
      {"[Config]\r\nFLAGS=1\r\n  [Notes\r\nFLAGS=2\r\n", "Config", "0[1]"},
      // A UTF-8 BOM in front of the first line counts as a blank.
      {"\xEF\xBB\xBF[Config]\r\nFLAGS=1\r\n", "Config", "0[1]"},
      {"\xEF\xBB\xBF\t[Config]\r\nFLAGS=1\r\n", "Config", "0[1]"},
      {"\xEF\xBB\xBF" "FLAGS=1\r\n", nullptr, "0[1]"},
      {"\xEF\xBB\xBF[Other]\r\nFLAGS=1\r\n", nullptr, ""},
      {"x\r\n\xEF\xBB\xBF[Config]\r\nFLAGS=1\r\n", "Config", ""},
      // A NUL inside a quoted value hides no section behind it; one outside does.
      {"[A]\r\nX=\"a\0b\"\r\n[Config]\r\nFLAGS=1\r\n"s, "Config", "0[1]"},
      {"[A]\r\nX=a\0b\r\n[Config]\r\nFLAGS=1\r\n"s, "Config", ""},
      {"[A]\r\nX=\"a\0b\r\n[Config]\r\nFLAGS=1\r\n"s, "Config", ""},
      // A header ends the section also where a value is expected.
      {"[Config]\r\nFLAGS=\r\n[Other]\r\nFLAGS=2\r\n", "Config", "0[]"},
      {"[Config]\r\nUNKNOWN=1,\r\n[Other]\r\nFLAGS=2\r\n", "Config", ""},
      {"[Config]\r\nFLAGS=\"a\r\n[Other]\r\nb\"\r\nK3=1,2,3\r\n", "Config", "0[a\r\n[Other]\r\nb]2[1|2|3]"},
      // A NUL or ^Z ends the text, but not inside quotes.
      {std::string("FLAGS=1\r\n\0FLAGS=2\r\n", 19), nullptr, "0[1]"},
      {"FLAGS=1\r\n\x1A" "FLAGS=2\r\n", nullptr, "0[1]"},
      {std::string("FLAGS=\"a\0b\"\r\n", 13), nullptr, "0[a]"},
      // ... and inside a comment.
      {std::string("// a\0b\nFLAGS=1\r\n", 16), nullptr, ""},
      {"// a\x1A" "b\nFLAGS=1\r\n", nullptr, ""},
      {"/* a\x1A b */FLAGS=1\r\n", nullptr, ""},
      {std::string("/* a\0 b */\r\nFLAGS=1\r\n", 21), nullptr, ""},
      // "(" and ")" are tokens of their own.
      {"X=(1\r\nFLAGS=2\r\n", nullptr, "0[2]"},
      {"(\r\nFLAGS=2\r\n", nullptr, "0[2]"},
      {"((((", nullptr, ""},
      {"LIST=a(b)c\r\n", nullptr, "1[a|(|b|)|c]"},
      // Texts that end early.
      {"", nullptr, ""},
      {"// only a comment", nullptr, ""},
      {"\"abc", nullptr, ""},
      {"'abc\\", nullptr, ""},
      {"/* abc", nullptr, ""},
      {"FLAGS=\"abc", nullptr, "0[]"},
      {"FLAGS=/* abc", nullptr, "0[]"},
      // Very long lines: 60,000 characters are one value, 70,000 end the parse.
      {"FLAGS=" + longValue + "\r\n", nullptr, "0[" + longValue + "]"},
      {"FLAGS=" + std::string(70000, 'v') + "\r\nFLAGS=1\r\n", nullptr, ""},
      {std::string(200000, ',') + "FLAGS=1", nullptr, "0[1]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.trace, Trace(c.text, c.section)) << c.text.substr(0, 40);
}

TEST_F(Reader, ValuesCarryTheUserWordsAndReadAsNumbersTextsAndAddresses) {
  const std::string text = "K3=0x10,\"x y\",10.0.0.1\r\n";
  Script* script = OpenScript("values", text.data(), static_cast<uint32_t>(text.size()));
  ASSERT_NE(nullptr, script);
  script->user[0] = 77;
  static int32_t number;
  static std::string string;
  static uint32_t address;
  static int32_t missingNumber;
  static std::string missingString;
  static uint32_t missingAddress;
  ParseSection(script, nullptr, kTable, [](uint32_t, ValueCursor* cursor) {
    g_user = static_cast<ScriptValue*>(cursor->current)->user[0];
    number = NextIntParam(cursor);
    string = NextStringParam(cursor);
    address = NextIpParam(cursor);
    missingNumber = NextIntParam(cursor);
    missingString = NextStringParam(cursor);
    missingAddress = NextIpParam(cursor);
    return 0;
  });
  EXPECT_EQ(77u, g_user);
  EXPECT_EQ(16, number);
  EXPECT_EQ("x y", string);
  EXPECT_EQ(0x0A000001u, address);
  EXPECT_EQ(0, missingNumber);
  EXPECT_EQ("Missing parameter", missingString);
  EXPECT_EQ(0u, missingAddress);
  RemoveResource(script);
}

TEST(IpAddress, ReadAsInetAddrDoes) {
  struct {
    const char* text;
    uint32_t address;
  } cases[] = {{"10.0.0.1", 0x0A000001}, {"10.1", 0x0A000001},       {"0x0a.0.0.1", 0x0A000001},
               {"010.0.0.1", 0x08000001}, {"1.2.3.4x", 0xFFFFFFFF},  {"", 0xFFFFFFFF},
               {"x", 0xFFFFFFFF},         {"1.2.3.4.5", 0xFFFFFFFF}, {"256.0.0.1", 0xFFFFFFFF},
               {"1.2.65535", 0x0102FFFF}, {"09.1.1.1", 0xFFFFFFFF},  {"99999999999", 0xFFFFFFFF},
               {"0x", 0xFFFFFFFF},        {"0x.1.2.3", 0xFFFFFFFF},  {"1.2.3.0X", 0xFFFFFFFF},
               {"0", 0},                  {"0x0", 0}};
  for (const auto& c : cases) EXPECT_EQ(c.address, ParseIpAddress(c.text)) << c.text;
}

// Mutations of a seed text, each cut short and with a hostile byte put in,
// all parse to an end without reading outside their text.
TEST_F(Reader, HostileMutationsEndWithinTheirText) {
  const std::string seed =
      "[Config]\r\nFLAGS=0x10 // c\r\nLIST=a 'b\\'c' \"d e\" (f) /* g */\r\nK3=1,2\r\n3\r\n[Other]\r\nX=1";
  const char hostile[] = {'"', '\'', '(', ')', '/', '*', '[', ']', '\0', 0x1A, '\\', '\n', '='};
  for (size_t at = 0; at < seed.size(); ++at) {
    for (char c : hostile) {
      std::string text = seed.substr(0, at) + c + seed.substr(at + 1);
      Trace(text, "Config");
      Trace(text.substr(0, at + 1));
    }
  }
}

}  // namespace

namespace {

// A script saved as UTF-16 (an update script, system.ini, config.ini), from a
// file or from memory, in either byte order: read as its text; UTF-16 that
// is not whole gives an empty text, never written back.
TEST_F(Reader, Utf16TextsAreReadAsTheirText) {
  const std::string text = "[Exec]\r\nFLAGS=\"\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAE\"\r\nLIST=a b\r\n";
  for (TextEncoding encoding : {TextEncoding::utf16le, TextEncoding::utf16be}) {
    const std::string bytes = Utf16Of(text, encoding);
    dir_.Write("wide.ini", bytes);
    for (Script* script : {OpenScript("wide", nullptr, 0),
                           OpenScript("image", bytes.data(), static_cast<uint32_t>(bytes.size()))}) {
      ASSERT_NE(nullptr, script);
      EXPECT_EQ(encoding, ScriptEncoding(script));
      g_trace.clear();
      ParseSection(script, "Exec", kTable, Record);
      EXPECT_EQ("0[\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAE]1[a|b]", g_trace);
      EXPECT_EQ(1, RemoveResource(script));
    }
  }
  const std::string broken = Utf16Of(text, TextEncoding::utf16le) + std::string("\x3C\xD8", 2);
  Script* script = OpenScript("broken", broken.data(), static_cast<uint32_t>(broken.size()));
  ASSERT_NE(nullptr, script);
  EXPECT_EQ(TextEncoding::utf16broken, ScriptEncoding(script));
  EXPECT_EQ(script->start, script->end);
  EXPECT_EQ(1, RemoveResource(script));
}

}  // namespace
