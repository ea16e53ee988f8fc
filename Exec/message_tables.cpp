/*
 * Registers the languages, then builds five text tables from the language file for the current
 * language. The XML scanners (ReadTag, FindXmlElement, CopyXmlText) feed ReadXmlRow, which turns
 * one Row into a list of owned cell texts. InstallMText reopens the file, finds the current
 * language's sheet row and then the table's marker row, and stores the current language's cell of
 * each row after it. The tables live in g_tables. InitUnitTables must make their row storage
 * before any load, and FindScriptLanguageMarker refuses while no language has been registered, so
 * InitLanguages comes first.
 */
#include "Exec/message_tables.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Exec/exec_base.h"
#include "Exec/exec_init.h"
#include "Exec/language_registry.h"
#include "Exec/log.h"
#include "Exec/memory.h"
#include "Exec/paths.h"
#include "Exec/resources.h"
#include "Exec/script_reader.h"

namespace {

// The marker and initial row count of one table, kept in MTextTableId order.
struct TableSetup {
  const char* marker;
  uint32_t rows;
};
constexpr TableSetup kTableSetup[kMTextTableCount] = {
    {"TimeUnits", 10}, {"MemUnits", 10}, {"NominalUnits", 10}, {"Date", 24}, {"Messages", 24},
};
// The growth step handed to AddRowGrow with every row.
constexpr uint32_t kGrowRows = 32;
// The id the LANG keyword reports; ParseLangEntry takes no other key.
constexpr uint32_t kLangKey = 1;
// A ^Z byte ends a text just as a NUL or the end of the range does.
constexpr char kEndOfText = 0x1A;

MTextTable g_tables[kMTextTableCount];

// Upper-cases ASCII only; tag names are compared against a name that has already been upper-cased.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool EndsScan(const char* p, const char* to) { return p >= to || *p == '\0' || *p == kEndOfText; }
bool EndsTagName(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>'; }

// Reads the tag name at `p` (up to a blank or ">") and skips past the tag's
// ">". True when the name equals `wanted` (upper case); `p` then stands
// behind the ">". NULL in `p` when the text ends first.
bool ReadTag(const char*& p, const char* to, const char* wanted) {
  // `matched` counts the leading bytes of `wanted` met so far; `same` drops on the first mismatch
  // or on a name longer than `wanted`. For example, "Cells" against "CELL" matches 4 bytes, then
  // 's' meets the terminator, so it is not the same tag.
  size_t matched = 0;
  bool same = true;
  while (!EndsScan(p, to) && !EndsTagName(*p)) {
    if (same && wanted[matched] != '\0' && UpperAscii(*p) == wanted[matched]) ++matched;
    else same = false;
    ++p;
  }
  while (!EndsScan(p, to) && *p != '>') ++p;
  if (EndsScan(p, to)) {
    p = nullptr;
    return false;
  }
  ++p;
  return same && wanted[matched] == '\0';
}

// Writes 1 to 4 bytes. DecodeReference keeps `code` within 0x10FFFF and outside the surrogates, so
// the four ranges cover every call. For example, 0xE9 becomes 0xC3 0xA9.
void AppendUtf8(uint32_t code, char*& out) {
  if (code < 0x80) {
    *out++ = static_cast<char>(code);
  } else if (code < 0x800) {
    *out++ = static_cast<char>(0xC0 | (code >> 6));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (code >> 12));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (code >> 18));
    *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The character of an XML reference ("amp", "#233", "#xE9") as UTF-8 at
// `out`; false for a reference that is none of these. The result is never
// longer than the reference with its "&" and ";".
bool DecodeReference(const char* name, size_t length, char*& out) {
  static constexpr struct {
    const char* name;
    char c;
  } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& entry : kNamed) {
    if (length == std::strlen(entry.name) && std::memcmp(name, entry.name, length) == 0) {
      *out++ = entry.c;
      return true;
    }
  }
  // A numeric reference needs "#" and at least one digit. "#x" alone is refused at the next check.
  if (length < 2 || name[0] != '#') return false;
  bool hex = name[1] == 'x' || name[1] == 'X';
  size_t at = hex ? 2 : 1;
  if (at == length) return false;
  uint32_t code = 0;
  for (; at < length; ++at) {
    char c = name[at];
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (hex && c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else return false;
    code = code * (hex ? 16 : 10) + digit;
    // The check after each digit keeps `code` within 32 bits: 0x10FFFF * 16 + 15 still fits.
    if (code > 0x10FFFF) return false;
  }
  // NUL and surrogate code points are refused, so the reference is copied as written.
  if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) return false;
  AppendUtf8(code, out);
  return true;
}

// A NUL-terminated copy of an element's content with its character
// references decoded (AllocMem); NULL when no memory is left.
char* CopyXmlText(const XmlElement& element) {
  // length + 1 bytes suffice because a decoded reference never grows.
  char* text = static_cast<char*>(AllocMem(GetExecBase().defaultAttribute, element.length + 1));
  if (text == nullptr) return nullptr;
  char* out = text;
  const char* p = element.start;
  const char* end = element.start + element.length;
  while (p < end) {
    if (*p == '&') {
      const char* semicolon = p + 1;
      while (semicolon < end && semicolon - p <= 10 && *semicolon != ';') ++semicolon;
      if (semicolon < end && *semicolon == ';' &&
          DecodeReference(p + 1, static_cast<size_t>(semicolon - p - 1), out)) {
        p = semicolon + 1;
        continue;
      }
    }
    *out++ = *p++;
  }
  *out = '\0';
  return text;
}

}  // namespace

// NULL for an id at or past kMTextTableCount.
MTextTable* UnitTable(MTextTableId which) { return which < kMTextTableCount ? &g_tables[which] : nullptr; }

// English is always registered first. Without a readable "system.ini" it stays the only language.
void InitLanguages() {
  AddLanguage("English", "English", 0, 0, 1033, 0);
  std::string path = SystemIniPath();
  Script* script = OpenScript(path.c_str(), nullptr, 0);
  if (script == nullptr) return;
  static const ScriptKeyword kKeys[] = {{"LANG", KeywordValue(6, kLangKey)}, {nullptr, 0}};
  ParseSection(script, "Exec", kKeys, ParseLangEntry);
  RemoveResource(script);
}

// Every other key is declined with 0.
int ParseLangEntry(uint32_t id, ValueCursor* cursor) {
  if (id != kLangKey) return 0;
  // The texts stay valid while the key's values do, that is for this call.
  const char* name = NextStringParam(cursor);
  const char* secondName = NextStringParam(cursor);
  int32_t index = NextIntParam(cursor);
  int32_t languageId = NextIntParam(cursor);
  int32_t flag = NextIntParam(cursor);
  // The values are read in file order, but AddLanguage takes the LANGID before the flag. The casts
  // cut each value to the width AddLanguage takes.
  int32_t langId = NextIntParam(cursor);
  AddLanguage(name, secondName, static_cast<uint8_t>(index), static_cast<uint32_t>(languageId),
              static_cast<uint16_t>(langId), static_cast<uint8_t>(flag));
  return 1;
}

void InitUnitTables() {
  for (uint32_t i = 0; i < kMTextTableCount; ++i) {
    MTextTable& table = g_tables[i];
    // Tables already made are kept, so a repeated call only reloads.
    if (table.allocated != 0) continue;
    AddTable(&table.table, sizeof(MTextRow), kTableSetup[i].rows);
    // No language is loaded yet, so the following load always reads the file.
    table.loadedLanguage = kNoLanguageLoaded;
    table.allocated = 1;
  }
  LoadUnitTables();
}

void LoadUnitTables() {
  std::string path = std::string(BuildPath(SystemPath(), "Resources\\", "Scripts")) + "Exec" + ".xml";
  for (uint32_t i = 0; i < kMTextTableCount; ++i) InstallMText(&g_tables[i], path.c_str(), kTableSetup[i].marker);
}

void ReleaseUnitTables() {
  for (MTextTable& table : g_tables) FreeMTextTable(&table);
}

int InstallMText(MTextTable* table, const char* path, const char* marker) {
  // A table that is not made (before the start-up, after the shutdown) has
  // nowhere to keep texts.
  if (table == nullptr || table->allocated == 0) return 0;
  ExecBase& base = GetExecBase();
  // A table already holding the current language is not read again.
  if (table->loadedLanguage == base.language.current) return 1;

  Script* script = OpenScript(path, nullptr, 0);
  if (script == nullptr) {
    Log(1, "InstallMText: Could not open %s", path);
    return 0;
  }
  // The table marker is searched only after the language's sheet row. When the language is
  // missing, English becomes current and this call loads nothing.
  if (FindScriptLanguageMarker(script) == 0 || !FindSheetRow(script, marker)) {
    RemoveResource(script);
    return 0;
  }

  // The previous texts are freed only once both markers were found, so a failed load leaves the
  // old texts and their language in place.
  FreeRowStrings(&table->table);
  ResetTable(&table->table);
  table->loadedLanguage = base.language.current;

  MinList cells;
  InitMinList(&cells);
  while (ReadXmlRow(script, &cells)) {
    // A row without cells has no text to take.
    Node* cell = GetNode(&cells, table->loadedLanguage);
    // Marker rows ("[...]") and empty cells are not texts.
    if (cell == nullptr || cell->name[0] == '\0' || cell->name[0] == '[') continue;
    // size is length + 1, as the ExecString layout expects.
    MTextRow row{const_cast<char*>(cell->name), static_cast<uint32_t>(std::strlen(cell->name) + 1)};
    uint32_t before = table->table.count;
    AddRowGrow(&table->table, &row, kGrowRows);
    // When the count did not grow, the cell keeps its text and FreeXmlCells frees it.
    if (table->table.count > before) cell->name = nullptr;  // the table owns the text now
  }
  FreeXmlCells(&cells);
  RemoveResource(script);
  return 1;
}

int FindScriptLanguageMarker(Script* script) {
  ExecBase& base = GetExecBase();
  if (IsListEmpty(&base.languages)) {
    // An empty language list is reported as a failed check, and nothing is searched.
    FailCheck("Exec\\MultiLang", 48,
              FormatText("FindScriptLanguageMarker: Could not find installed language %d", base.language.current));
    return 0;
  }
  const Node* language = GetNode(&base.languages, base.language.current);
  // A language without a name is looked for as "[]".
  const char* name = language->name != nullptr ? language->name : "";
  if (FindSheetRow(script, name)) return 1;
  Log(1, "FindScriptLanguageMarker: Could not find language %s in script %s", name,
      script->name != nullptr ? script->name : "");
  Log(1, "Defaulting to English.");
  // Language 0 is the English entry that InitLanguages adds.
  base.language.current = 0;
  return 0;
}

bool FindSheetRow(Script* script, const char* name) {
  char marker[128];
  // Names longer than 125 bytes are cut.
  std::snprintf(marker, sizeof marker, "[%s]", name != nullptr ? name : "");
  MinList cells;
  InitMinList(&cells);
  bool found = false;
  while (!found && ReadXmlRow(script, &cells)) found = FindName(&cells, marker) != nullptr;
  FreeXmlCells(&cells);
  return found;
}

bool ReadXmlRow(Script* script, MinList* cells) {
  FreeXmlCells(cells);
  XmlElement row;
  // The search starts at the script's cursor; the cursor moves only when the whole row was read.
  const char* afterRow = FindXmlElement(&row, script->cursor, script->end, "Row");
  if (afterRow == nullptr) return false;
  const char* rowEnd = row.start + row.length;
  const char* from = row.start;
  XmlElement cell;
  while (const char* afterCell = FindXmlElement(&cell, from, rowEnd, "Cell")) {
    XmlElement data;
    char* text = nullptr;
    if (FindXmlElement(&data, cell.start, cell.start + cell.length, "Data") == nullptr ||
        (text = CopyXmlText(data)) == nullptr) {
      FreeXmlCells(cells);
      return false;
    }
    if (NewNodeTail(cells, sizeof(Node), text) == nullptr) {
      // The list did not take the text, so it is freed here.
      FreeMem(text);
      FreeXmlCells(cells);
      return false;
    }
    from = afterCell;
  }
  script->cursor = afterRow;
  return true;
}

void FreeXmlCells(MinList* cells) { FreeMinListNodes(cells, FreeNamedNode); }

const char* FindXmlElement(XmlElement* element, const char* from, const char* to, const char* tag) {
  if (from == nullptr || to == nullptr || tag == nullptr) return nullptr;
  char wanted[128];
  // The tag name is cut to 127 bytes and upper-cased once for every ReadTag comparison.
  std::snprintf(wanted, sizeof wanted, "%s", tag);
  for (char* c = wanted; *c != '\0'; ++c) *c = UpperAscii(*c);

  const char* p = from;
  const char* content = nullptr;
  while (content == nullptr) {
    if (EndsScan(p, to)) return nullptr;
    // Every '<' is tried as a tag. An end tag such as "</Row>" never matches, because '/' is no
    // letter of the name.
    if (*p++ != '<') continue;
    if (ReadTag(p, to, wanted)) content = p;
    if (p == nullptr) return nullptr;
  }
  // Elements of the same name are not nested: the first end tag closes it.
  while (true) {
    if (EndsScan(p, to)) return nullptr;
    // Only "</" can close the element. Other bytes, other tags included, are stepped over one at a
    // time.
    if (*p != '<' || p + 1 >= to || p[1] != '/') {
      ++p;
      continue;
    }
    const char* close = p;
    p += 2;
    bool same = ReadTag(p, to, wanted);
    if (p == nullptr) return nullptr;
    if (same) {
      element->start = content;
      // The length stops before the end tag. For example, "<Data>ab</Data>" gives "ab" with length
      // 2 and returns the position after "</Data>".
      element->length = static_cast<uint32_t>(close - content);
      return p;
    }
  }
}

const char* GetMText(const MTextTable* table, uint32_t index) {
  // A table without storage yields a printable text rather than NULL.
  if (table == nullptr || table->table.base == nullptr) return "Invalid Multi Lang Table";
  if (index >= table->table.count) return nullptr;
  MTextRow row;
  // The row is copied out of the table's byte storage at index * rowSize.
  std::memcpy(&row, table->table.base + static_cast<size_t>(index) * table->table.rowSize, sizeof row);
  return row.text;
}

const char* GetLangString(uint32_t index) { return GetMText(&g_tables[kMessages], index); }

char* FormatMemSize(uint32_t bytes, char* output) {
  uint32_t unit = 0;
  uint64_t divisor = 1;
  // Divides by 1024 while a whole unit remains. For example, 1536 gives divisor 1024, unit 1,
  // whole 1, remainder 512, and 512 * 100 / 1024 = 50, so "1.50" and the name in row 1.
  while (bytes / (divisor * 1024) != 0) {
    divisor *= 1024;
    ++unit;
  }
  uint32_t whole = static_cast<uint32_t>(bytes / divisor);
  uint64_t remainder = bytes % divisor;
  const char* name = GetMText(&g_tables[kMemUnits], unit);
  if (name == nullptr) name = "";
  if (remainder == 0) {
    std::snprintf(output, 64, "%u %s", whole, name);
  } else {
    // Hundredths are cut, not rounded: 1023 bytes of a KB show as ".99".
    std::snprintf(output, 64, "%u.%02u %s", whole, static_cast<uint32_t>(remainder * 100 / divisor), name);
  }
  return output;
}

void FreeMTextTable(MTextTable* table) {
  if (table == nullptr) return;
  if (table->table.base != nullptr) FreeRowStrings(&table->table);
  FreeTable(&table->table);
  // InstallMText refuses this table until InitUnitTables makes it again.
  table->allocated = 0;
}
