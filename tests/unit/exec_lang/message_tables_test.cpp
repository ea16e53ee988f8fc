/*
 * Tests how message tables are read from a spreadsheet-style XML script, Exec.xml, in a temporary
 * resource folder. A row of bracketed language names picks the cell column, and a bracketed table
 * marker row starts a table whose later rows become its texts. The fixture builds the resource
 * layer, scripts and an empty language list, then routes level-1 log lines into a vector. Start
 * follows the framework's start-up order, and Texts reads a table index by index until a lookup
 * finds no text.
 */
#include "Exec/message_tables.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Exec/exec_base.h"
#include "Exec/language_registry.h"
#include "Exec/resources.h"
#include "Exec/script_reader.h"
#include "tests/fakes/assert_prompt_recorder.h"
#include "tests/support/temp_dir.h"

namespace {

// Gets every line the log hook receives; the fixture clears it so Logged only sees lines from the
// current test.
std::vector<std::string> g_logged;
void KeepLine(const char* text) { g_logged.push_back(text); }

// One sheet row; each cell a Data element.
std::string Row(const std::vector<std::string>& cells) {
  std::string row = "<Row>";
  // Cell text goes in unescaped, so a test writes entities itself; "C &amp; D" must come back as
  // "C & D".
  for (const std::string& cell : cells) row += "<Cell><Data ss:Type=\"String\">" + cell + "</Data></Cell>";
  return row + "</Row>\n";
}

std::string Sheet(const std::string& rows) {
  return "<?xml version=\"1.0\"?>\n<Workbook><Worksheet><Table>\n" + rows + "</Table></Worksheet></Workbook>\n";
}

// The framework's resource layer, scripts and languages in a temporary base
// folder; level-1 log lines are kept.
class LanguageTables : public ::testing::Test {
 protected:
  LanguageTables() {
    dir_.MakeDir("System/Resources/Scripts");
    InitResourceSystem((dir_.path() + "/").c_str());
    InitScripts();
    ExecBase& base = GetExecBase();
    InitList(&base.languages, "Languages", FreeLanguageStrings, 0);
    base.language.current = 0;
    base.logHook = KeepLine;
    base.logLevel = 1;
    g_logged.clear();
  }
  ~LanguageTables() override {
    // Undoes the set-up in reverse: tables first, then the language nodes, and the resource layer
    // last.
    ReleaseUnitTables();
    ExecBase& base = GetExecBase();
    FreeListNodes(&base.languages, 1);
    base.language.current = 0;
    base.logHook = nullptr;
    base.logLevel = 0;
    RemoveResourceSystem();
  }

  void WriteScript(const std::string& name, const std::string& text) {
    dir_.Write("System/Resources/Scripts/" + name, text);
  }
  // The framework start-up's order: languages, tables, then the language.
  void Start(uint16_t language) {
    InitLanguages();
    // The language byte is set before the tables are built, and SetLanguage then applies it to
    // them.
    GetExecBase().language.current = static_cast<uint8_t>(language);
    InitUnitTables();
    SetLanguage(language);
  }
  static std::vector<std::string> Texts(MTextTableId which) {
    std::vector<std::string> texts;
    const MTextTable* table = UnitTable(which);
    // Stops at the first index without text, so the vector holds only the unbroken run from index
    // 0.
    for (uint32_t i = 0; GetMText(table, i) != nullptr; ++i) texts.push_back(GetMText(table, i));
    return texts;
  }
  static bool Logged(const std::string& line) {
    for (const std::string& l : g_logged) {
      if (l.find(line) != std::string::npos) return true;
    }
    return false;
  }

  testsupport::TempDir dir_;
  fakes::RecordingAssertPrompt prompt_;
};

TEST_F(LanguageTables, MessagesSkipBracketedAndEmptyTextsAndTakeTheLanguageColumn) {
  // "[x" starts with a bracket and the empty row has no text, so both are skipped; the four rows
  // left become indices 0 to 3, and index 4 has no text.
  WriteScript("Exec.xml", Sheet(Row({"[English]", "[French]"}) + Row({"[Messages]"}) + Row({"A", "a"}) +
                                Row({"B", "b"}) + Row({"[x", "[x"}) + Row({"", ""}) + Row({"C &amp; D", "c"}) +
                                Row({"E"})));
  Start(0);
  EXPECT_EQ((std::vector<std::string>{"A", "B", "C & D", "E"}), Texts(kMessages));
  EXPECT_EQ(std::string("B"), GetLangString(1));
  EXPECT_EQ(nullptr, GetLangString(4));
  // Tables whose marker the sheet lacks stay without texts.
  EXPECT_TRUE(Texts(kMemUnits).empty());

  // Without a system settings file only English is known, so a higher
  // language byte still finds "[English]" and reads its own column, or the
  // last cell of a shorter row.
  SetLanguage(3);
  // Language 3 reads "a", "b" and "c" from the second column; E's row has only one cell, so that
  // cell is used.
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "E"}), Texts(kMessages));
}

TEST_F(LanguageTables, SystemSettingsAddLanguagesAndAMissingLanguageFallsBackToEnglish) {
  WriteScript("system.ini", "[Exec]\nLANG = French, Francais, 1, 1, 0, 1036\nLANG = english, Anglais, 0, 0, 0, 1033\n");
  WriteScript("Exec.xml", Sheet(Row({"[English]"}) + Row({"[Messages]"}) + Row({"Hello"})));
  Start(1);

  ExecBase& base = GetExecBase();
  ASSERT_EQ(2u, CountNodes(&base.languages));
  const LanguageNode* french = static_cast<const LanguageNode*>(GetNode(&base.languages, 1));
  EXPECT_STREQ("French", french->name);
  EXPECT_STREQ("Francais", french->secondName.text);
  EXPECT_EQ(1u, french->id);
  EXPECT_EQ(1036, GetLanguageLangId(1));

  // The sheet has only an English column, so French is not found there and the current language
  // drops back to 0.
  EXPECT_TRUE(Logged("FindScriptLanguageMarker: Could not find language French in script"));
  EXPECT_TRUE(Logged("Defaulting to English."));
  EXPECT_EQ(0, base.language.current);
  EXPECT_STREQ("Hello", GetLangString(0));
}

TEST_F(LanguageTables, WithoutALanguageFileEveryLookupHasNoText) {
  Start(0);
  EXPECT_TRUE(Logged("InstallMText: Could not open "));
  for (uint32_t which = 0; which < kMTextTableCount; ++which) {
    EXPECT_EQ(nullptr, GetMText(UnitTable(static_cast<MTextTableId>(which)), 0)) << which;
  }
  char text[64];
  // The units table is empty, so the unit text after the number is empty: 1536 / 1024 = 1.5 gives
  // "1.50 ".
  EXPECT_STREQ("1.50 ", FormatMemSize(1536, text));
  ReleaseUnitTables();
  // Once the tables are released, the lookup returns this fixed text instead of null.
  EXPECT_STREQ("Invalid Multi Lang Table", GetLangString(0));
  EXPECT_TRUE(prompt_.Boxes().empty());
}

TEST_F(LanguageTables, FormatMemSizeUsesTheMemoryUnits) {
  WriteScript("Exec.xml", Sheet(Row({"[English]"}) + Row({"[MemUnits]"}) + Row({"bytes"}) + Row({"KB"}) +
                                Row({"MB"}) + Row({"GB"})));
  Start(0);
  struct Case {
    uint32_t bytes;
    const char* text;
  };
  // An exact multiple prints as a whole number (1024 gives "1 KB"). Any other value gets two
  // decimals, cut off rather than rounded: 1048575 / 1024 = 1023.999 gives "1023.99 KB", and 1 GB
  // plus 1 MB gives "1.00 GB".
  const Case cases[] = {
      {0, "0 bytes"},           {256, "256 bytes"},         {1023, "1023 bytes"},
      {1024, "1 KB"},           {1536, "1.50 KB"},          {1048575, "1023.99 KB"},
      {1074790400, "1.00 GB"},  {1073741824, "1 GB"},       {4294967295u, "3.99 GB"},
  };
  char text[64];
  for (const Case& c : cases) EXPECT_STREQ(c.text, FormatMemSize(c.bytes, text)) << c.bytes;
}

TEST_F(LanguageTables, RowReaderStopsSafelyOnBrokenMarkup) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> texts;  // of the message table
  };
  // Each case starts with one good text "A", so the expected texts show whether reading stopped
  // before or after the broken part.
  const std::string head = Row({"[English]"}) + Row({"[Messages]"}) + Row({"A"});
  const Case cases[] = {
      {"a cell without data ends the table", head + "<Row><Cell/><Cell></Cell></Row>" + Row({"B"}), {"A"}},
      {"a row without cells is passed over", head + "<Row></Row>" + Row({"B"}), {"A", "B"}},
      {"an unclosed row ends the table", head + "<Row><Cell><Data>B</Data></Cell>", {"A"}},
      {"a tag name broken by a line end", head + "<Row\r\n ss:Height=\"12\"><Cell\n><Data>B</Data></Cell></Row>",
       {"A", "B"}},
      {"a huge tag name", head + "<" + std::string(70000, 'R') + Row({"B"}), {"A"}},
      {"a NUL byte ends the text", head + std::string(1, '\0') + Row({"B"}), {"A"}},
      {"tag names in any case", head + "<ROW><cell><DATA>B</data></CELL></row>", {"A", "B"}},
  };
  for (const Case& c : cases) {
    WriteScript("Exec.xml", Sheet(c.text));
    Start(0);
    EXPECT_EQ(c.texts, Texts(kMessages)) << c.name;
    // The tables and language nodes are freed each time so that the next Start builds them again
    // from the new file.
    ReleaseUnitTables();
    FreeListNodes(&GetExecBase().languages, 1);
  }
}

TEST_F(LanguageTables, ShippedLanguageFileHoldsTheUnitsAndTheUpdateMessages) {
  std::ifstream in(QV_SHIPPED_LANGUAGE_FILE, std::ios::binary);
  std::stringstream shipped;
  shipped << in.rdbuf();
  ASSERT_FALSE(shipped.str().empty());
  WriteScript("Exec.xml", shipped.str());
  Start(0);
  std::vector<std::string> units = Texts(kMemUnits);
  ASSERT_GE(units.size(), 4u);
  EXPECT_EQ((std::vector<std::string>{"bytes", "KB", "MB", "GB"}), std::vector<std::string>(units.begin(), units.begin() + 4));
  // Every language byte reads a full table: no empty cell shifts the texts.
  const size_t messages = Texts(kMessages).size();
  // Every language byte from 0 to 4 must yield as many messages as language 0, and messages 1, 8
  // and 9 must be non-empty.
  for (uint16_t language = 0; language <= 4; ++language) {
    SetLanguage(language);
    EXPECT_EQ(messages, Texts(kMessages).size()) << language;
    for (uint32_t message : {1u, 8u, 9u}) {
      ASSERT_NE(nullptr, GetLangString(message)) << message;
      EXPECT_STRNE("", GetLangString(message)) << message;
    }
  }
  EXPECT_STREQ("Quorvane is up to date.", GetLangString(9));
  char text[64];
  EXPECT_STREQ("1.50 KB", FormatMemSize(1536, text));
}

}  // namespace
