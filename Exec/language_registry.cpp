/*
 * Keeps the framework's registry of languages as LanguageNode records in the Languages list of the
 * exec base. AddLanguage appends a record once per name, compared by FindName with ASCII case
 * ignored. SetLanguage and GetLanguageLangId look a record up by its numeric id. SetLanguage also
 * writes the current-language block and reloads the unit tables. FreeLanguageStrings is the
 * release callback that gives back a record's two strings.
 */
#include "Exec/language_registry.h"

#include "Exec/exec_base.h"
#include "Exec/log.h"
#include "Exec/memory.h"
#include "Exec/message_tables.h"

namespace {

// Walks the list from its first node and returns the first record with this id, so when two names
// were registered with the same id, the earlier one is always found.
LanguageNode* FindLanguageById(uint32_t id) {
  ExecBase& base = GetExecBase();
  for (Node* n = FirstNode(&base.languages); n->successor != nullptr; n = n->successor) {
    LanguageNode* language = static_cast<LanguageNode*>(n);
    if (language->id == id) return language;
  }
  return nullptr;
}

}  // namespace

void AddLanguage(const char* name, const char* secondName, uint8_t index, uint32_t id, uint16_t langId, uint8_t flag) {
  ExecBase& base = GetExecBase();
  if (Node* found = FindName(&base.languages, name)) {
    const LanguageNode* known = static_cast<LanguageNode*>(found);
    if (known->id != id) {
      Log(1, "AddLanguage: Two different indexs have been attached to the same language %s. Old value is used", name);
    }
    if (known->langId != langId) {
      Log(1, "AddLanguage: Two different codes have been attached to the same language %s. Old value is used", name);
    }
    return;
  }
  // Only a name not yet in the list reaches here; the zeroed record is appended before its fields
  // are filled.
  LanguageNode* language = static_cast<LanguageNode*>(AllocMemClear(sizeof(LanguageNode)));
  if (language == nullptr) return;
  AddTail(&base.languages, language);
  // Node::name takes what SetString returns for nameString, so FindName matches the record by that
  // text.
  language->name = SetString(&language->nameString, name);
  language->index = index;
  language->id = id;
  language->langId = langId;
  language->flag = flag;
  SetString(&language->secondName, secondName);
}

void SetLanguage(uint16_t id) {
  LanguageBlock& block = GetExecBase().language;
  // Only the low byte is stored, while the lookup below uses the whole id: id 257 stores current 1
  // but takes the index of a language registered as 257.
  block.current = static_cast<uint8_t>(id & 0xFF);
  block.separator1 = ',';
  block.separator2 = '.';
  // With no record of that id, block.index keeps its earlier value; the unit tables are reloaded
  // all the same.
  if (const LanguageNode* language = FindLanguageById(id)) block.index = language->index;
  LoadUnitTables();
}

uint16_t GetLanguageLangId(uint16_t id) {
  const LanguageNode* language = FindLanguageById(id);
  return language != nullptr ? language->langId : 0;
}

void FreeLanguageStrings(Node* node) {
  LanguageNode* language = static_cast<LanguageNode*>(node);
  FreeString(&language->nameString);
  FreeString(&language->secondName);
  // The name pointed into the freed nameString, so it is cleared to keep FindName from reading it.
  language->name = nullptr;
}
