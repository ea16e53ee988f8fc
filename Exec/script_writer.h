// The section writer: replaces the section "Config" of a script file with a
// new list of keys and values, keeping every other byte of the file.
//
// Calling order: open the script, BeginConfigSection, for each key AddKeyById
// followed by its values, WriteSection, then RemoveResource.
#pragma once

#include <cstdint>
#include <string>

#include "Exec/script_reader.h"

// Measures the old section "Config" in the script's text and empties the key
// list.
void BeginConfigSection(Script* script);

// A key named by the "config.ini" keyword table's row of that id, appended.
ScriptKey* AddKeyById(MinList* keys, uint32_t id);
// A key with the given name (no table lookup), appended.
ScriptKey* NewScriptKey(MinList* keys, const char* name);

void AddValueU8(ScriptKey* key, uint8_t value);     // "%d"
void AddValueU16(ScriptKey* key, uint16_t value);   // "%d"
void AddValueLong(ScriptKey* key, int32_t value);   // decimal
// Stored as it will be written, so that it reads back as the same text:
// "\"\"" for NULL or empty, quoted when it would not read back as it stands
// (quotes of its own included). A text longer than the reader takes back
// (65,535 bytes) is stored empty, with a level-0 log line. Every value a
// section holds is written on its key's line: a CR or LF in it is stored as
// a blank.
void AddValueString(ScriptKey* key, const char* text);
// Stored unchanged ("\"\"" when empty), but for CR and LF as above.
void AddValueRaw(ScriptKey* key, const char* text);

void AddKeyU8(Script* script, uint8_t value);  // key id 4
void AddKeyLong(Script* script, uint32_t id, int32_t value);
void AddKeyU16(Script* script, uint32_t id, uint16_t value);
void AddKeyString(Script* script, uint32_t id, const char* text);
// Key id 5 with "%d.%d.%d.%d" of the address, most significant byte first.
void AddKeyIp(Script* script, uint32_t address);

// True when the text would not read back as one value as it stands: it
// holds a blank, an apostrophe, a double quote, a separator, a line end, "["
// or "/".
bool NeedsQuotes(const char* text);
// The text as it is written: unchanged, in double quotes, or (when it holds a
// double quote) as an apostrophe string with "\\" and "'" escaped.
std::string QuotedValue(const char* text);

// The script's text with the section measured by BeginConfigSection
// replaced by the keys added since, as the reader holds it (UTF-8 for a file
// stored as UTF-16).
std::string ComposeSection(const Script* script);
// The bytes WriteSection writes: ComposeSection, in UTF-16 with the same
// mark for a text that was read from UTF-16 (bytes that are no UTF-8 go as
// Latin-1 characters); nothing for UTF-16 that was not whole.
std::string ComposeFile(const Script* script);

// Writes the file anew (a temporary file renamed over it): the text before
// the old section, the new section, the text behind it, in the encoding the
// text was read in. True when the file was written; false leaves the file
// and the script's text as they were (always for UTF-16 that was not whole,
// which was never read).
bool WriteSection(Script* script);
