// The language file reader over any file: the five tables are loaded for
// the language the input names and every text they hold is read; a second
// language is loaded over the first.
#include <cstring>

#include "Exec/exec_base.h"
#include "Exec/language_registry.h"
#include "Exec/message_tables.h"
#include "Exec/resources.h"
#include "Exec/script_reader.h"
#include "fuzz/fuzz_support.h"

using fuzzsupport::Check;

namespace {

void ReadEveryText() {
  for (uint32_t which = 0; which < kMTextTableCount; ++which) {
    const MTextTable* table = UnitTable(static_cast<MTextTableId>(which));
    for (uint32_t i = 0; i < 100000; ++i) {
      const char* text = GetMText(table, i);
      if (text == nullptr) break;
      Check(std::strlen(text) < (1u << 20), "a text longer than the file");
    }
  }
  char size[64];
  FormatMemSize(1536, size);
}

}  // namespace

// Input: one byte choosing the languages, then the file "Exec.xml".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string& work = fuzzsupport::WorkFolder();
  if (!fuzzsupport::WriteWorkFile("System/Resources/Scripts/Exec.xml", data + 1, size - 1)) return 0;
  static const bool started = [&work] {
    // The languages a system settings file may list, so that the sheets of
    // more than one are looked for.
    static const char kSystem[] =
        "[Exec]\nLANG = French, Francais, 1, 1, 0, 1036\nLANG = German, Deutsch, 2, 2, 0, 1031\n";
    fuzzsupport::WriteWorkFile("System/Resources/Scripts/system.ini",
                               reinterpret_cast<const uint8_t*>(kSystem), sizeof kSystem - 1);
    InitResourceSystem((work + "/").c_str());
    InitScripts();
    ExecBase& base = GetExecBase();
    InitList(&base.languages, "Languages", FreeLanguageStrings, 0);
    InitLanguages();
    return true;
  }();
  (void)started;
  GetExecBase().language.current = static_cast<uint8_t>(data[0] % 3);
  InitUnitTables();
  ReadEveryText();
  SetLanguage(static_cast<uint16_t>((data[0] >> 2) % 3));
  ReadEveryText();
  ReleaseUnitTables();
  return 0;
}
