/*
 * Tests the start-up helpers on their own: the CRC-32 routine against zlib's crc32, the instance
 * prefix made from that CRC, and the language registry and application-id table kept in the
 * ExecBase singleton. The Languages fixture gives each test an empty registry and sends log lines
 * to a vector, so a test sees only its own warnings.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "Exec/crc32.h"
#include "Exec/exec_base.h"
#include "Exec/exec_init.h"
#include "Exec/language_registry.h"

namespace {

TEST(Crc32Test, MatchesZlib) {
  struct Case {
    std::string bytes;
    uint32_t crc;
  };
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const Case cases[] = {
      {"", 0},
      {"123456789", 0xCBF43926u},
      {all, 0x29058C73u},
      {"r_mb_alive(version)", 0x6ED896E2u},
      {"C:\\Tools\\", 0x3954AF9Cu},
  };
  // Each case is checked against both implementations, so a wrong expected constant fails on the
  // zlib side as well.
  for (const Case& c : cases) {
    EXPECT_EQ(c.crc, Crc32(c.bytes.data(), static_cast<int32_t>(c.bytes.size())));
    EXPECT_EQ(c.crc, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(c.bytes.data()),
                                                 static_cast<uInt>(c.bytes.size()))));
  }
  EXPECT_EQ(0u, Crc32String(""));
  EXPECT_EQ(0xCBF43926u, Crc32String("123456789"));
  // A negative length gives 0, the same result as empty input.
  EXPECT_EQ(0u, Crc32("abc", -1));

  // A fixed seed gives the same 200 buffers, each 0 to 299 bytes long, on every run.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> bytes(random() % 300);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    EXPECT_EQ(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())),
              Crc32(bytes.data(), static_cast<int32_t>(bytes.size())));
  }
}

TEST(InstancePrefix, IsLowerCaseHexWithoutLeadingZeros) {
  // The prefix is the root's CRC in lower-case hex with no zero padding: 0x3954AF9C gives
  // "3954af9c", another root gives only seven digits, and an empty root, whose CRC is 0, gives
  // "0".
  const std::pair<const char*, const char*> cases[] = {{"C:\\Tools\\", "3954af9c"}, {"C:\\T14\\", "8bc4fe1"}, {"", "0"}};
  for (const auto& [root, prefix] : cases) {
    // Sixteen bytes hold at most eight hex digits and the terminator.
    char out[16];
    EXPECT_STREQ(prefix, MakeInstancePrefix(root, out)) << root;
  }
}

// Collects each line that reaches the log hook, so a test can compare the exact warning text.
std::vector<std::string> g_logged;
void KeepLine(const char* text) { g_logged.push_back(text); }

class Languages : public ::testing::Test {
 protected:
  // Each test starts with an empty language list whose release callback is FreeLanguageStrings,
  // with level 1 lines routed to KeepLine.
  Languages() {
    ExecBase& base = GetExecBase();
    InitList(&base.languages, "Languages", FreeLanguageStrings, 0);
    base.logHook = KeepLine;
    base.logLevel = 1;
    g_logged.clear();
  }
  ~Languages() override {
    ExecBase& base = GetExecBase();
    // Frees whatever the test added through the list's callback and unhooks the log, so later
    // tests start clean.
    FreeListNodes(&base.languages, 1);
    base.logHook = nullptr;
    base.logLevel = 0;
  }
};

TEST_F(Languages, AConflictingSecondEntryIsLoggedAndIgnored) {
  ExecBase& base = GetExecBase();
  AddLanguage("english", "English", 0, 0, 1033, 0);
  // The name matches "english" when case is ignored but the code differs: the first entry is kept
  // and one warning is logged, naming the language as this call spelled it.
  AddLanguage("ENGLISH", "Anglais", 3, 0, 2057, 1);
  // An exact repeat adds no node and logs nothing, since only one line is expected.
  AddLanguage("english", "English", 0, 0, 1033, 0);
  ASSERT_EQ(1u, CountNodes(&base.languages));
  const LanguageNode* english = static_cast<LanguageNode*>(FirstNode(&base.languages));
  EXPECT_STREQ("english", english->name);
  EXPECT_STREQ("English", english->secondName.text);
  EXPECT_EQ(1033, english->langId);
  EXPECT_EQ(std::vector<std::string>{"AddLanguage: Two different codes have been attached to the same language "
                                     "ENGLISH. Old value is used"},
            g_logged);

  AddLanguage("deutsch", "German", 2, 1, 1031, 0);
  // Only the fourth argument differs, and the warning calls that argument the index.
  AddLanguage("Deutsch", "German", 2, 4, 1031, 0);
  EXPECT_EQ(2u, CountNodes(&base.languages));
  EXPECT_EQ("AddLanguage: Two different indexs have been attached to the same language Deutsch. Old value is used",
            g_logged.back());
  // Looked up by that index: 1 finds the deutsch entry, and an index nobody has gives 0.
  EXPECT_EQ(1031, GetLanguageLangId(1));
  EXPECT_EQ(0, GetLanguageLangId(9));

  // Both warnings are level 1: at level 0 they are dropped.
  base.logLevel = 0;
  g_logged.clear();
  AddLanguage("ENGLISH", "Anglais", 3, 7, 2057, 1);
  EXPECT_TRUE(g_logged.empty());
}

TEST_F(Languages, SetLanguageSetsTheBlockAlsoForUnknownIds) {
  ExecBase& base = GetExecBase();
  AddLanguage("francais", "French", 5, 3, 1036, 0);
  base.language = LanguageBlock{};
  // SetLanguage looks entries up by the fourth argument (3 here) and copies that entry's third
  // argument (5) into index.
  SetLanguage(3);
  EXPECT_EQ(3, base.language.current);
  EXPECT_EQ(5, base.language.index);
  // Only the low byte is kept as current, so 0x107 gives 7; with no entry for it the separators
  // become ',' and '.', and index keeps the 5 set by the previous call.
  SetLanguage(0x107);  // nobody has it
  EXPECT_EQ(7, base.language.current);
  EXPECT_EQ(',', base.language.separator1);
  EXPECT_EQ('.', base.language.separator2);
  EXPECT_EQ(5, base.language.index);
}

TEST(AppIds, OneRow) {
  // The one row's identifier is 0, as is the answer for an unknown name.
  for (const char* name : {"Quorvane", "quorvane", "nope", "", static_cast<const char*>(nullptr)}) {
    // Every name in the list, NULL included, gives 0.
    EXPECT_EQ(0u, AppIdByName(name));
  }
}

}  // namespace
