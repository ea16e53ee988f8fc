// The registry of languages (the "Languages" list of the framework).
#pragma once

#include <cstdint>

#include "Exec/exec_string.h"
#include "Exec/lists.h"

struct LanguageNode : Node {  // Node::name points at nameString.text
  ExecString nameString;
  ExecString secondName;
  uint32_t id;      // the number a language is selected by (0 English)
  uint8_t index;    // copied into the language block when selected
  uint8_t flag;
  uint16_t langId;  // Windows language identifier (1033 English)
};

// Registers a language; one already registered under the name (ASCII case
// ignored) stays as it is, and a different id or LANGID is logged at level 1.
void AddLanguage(const char* name, const char* secondName, uint8_t index, uint32_t id, uint16_t langId, uint8_t flag);
// Selects a language: the current-language byte (the low byte of `id`: ids
// from 256 on share the byte of id & 0xFF), the separators, the index of a
// registered language with that id, then the unit tables are reloaded.
void SetLanguage(uint16_t id);
// LANGID of the language with that id, 0 when none.
uint16_t GetLanguageLangId(uint16_t id);
// Release callback of "Languages": frees the node's two strings.
void FreeLanguageStrings(Node* node);
