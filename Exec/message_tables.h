// Languages read from the system settings, and the message and unit tables
// loaded from the language file.
//
// The language file "Exec.xml" (in System\\Resources\\Scripts below the base
// folder) is a spreadsheet saved as XML: each text is a Row, each language a
// Cell column holding a Data element. A row holding "[<language name>]"
// opens the sheet for that language; a row holding "[<marker>]" opens a
// table, whose texts are the following rows' cells in the column of the
// current language. Everything here runs on the main thread at start-up, on
// a change of language and at shutdown; lookups run while the tables stay.
#pragma once

#include <cstdint>

#include "Exec/lists.h"
#include "Exec/tables.h"

struct Script;
struct ValueCursor;

// One row of a text table; laid out as an ExecString so that the row texts
// can be freed as strings.
struct MTextRow {
  char* text;     // owned by the table
  uint32_t size;  // length + 1
};

struct MTextTable {
  Table table;              // rows of MTextRow
  uint16_t loadedLanguage;  // the language whose texts it holds, 0xFFFF none
  uint16_t allocated;       // 1 once the row storage has been made
};

constexpr uint16_t kNoLanguageLoaded = 0xFFFF;

// The five tables, in the order they are loaded.
enum MTextTableId : uint32_t {
  kTimeUnits = 0,   // "TimeUnits"
  kMemUnits,        // "MemUnits"
  kNominalUnits,    // "NominalUnits"
  kDateWords,       // "Date"
  kMessages,        // "Messages"
  kMTextTableCount
};
MTextTable* UnitTable(MTextTableId which);

// Registers English and the languages listed in "system.ini".
void InitLanguages();
// The key callback for LANG = name, second name, index, id, flag, LANGID.
int ParseLangEntry(uint32_t id, ValueCursor* cursor);
// Makes the five unit tables and loads them for the current language.
void InitUnitTables();
// Loads the five tables for the current language.
void LoadUnitTables();
// Releases the five tables.
void ReleaseUnitTables();

// Loads the texts under "[marker]" for the current language from the file at
// `path`: 1 when the table holds them afterwards, else 0. A table whose row
// storage has not been made loads nothing (0).
int InstallMText(MTextTable* table, const char* path, const char* marker);
// Moves the script behind the row that holds the current language's name in
// brackets: 1 when found; otherwise English becomes current and 0.
int FindScriptLanguageMarker(Script* script);
// Reads rows until one has a cell whose text is "[name]" (ASCII case
// ignored); true with the script behind that row.
bool FindSheetRow(Script* script, const char* name);
// The cells of the next row into `cells` (emptied first; each cell a node
// whose name is its owned text). False at the end of the text, or at a cell
// without a Data element (the script then stays where it was).
bool ReadXmlRow(Script* script, MinList* cells);
// Frees every cell of a list filled by ReadXmlRow.
void FreeXmlCells(MinList* cells);

// The content of one element.
struct XmlElement {
  const char* start;
  uint32_t length;
};
// Finds the first element named `tag` (ASCII case ignored) in [from, to):
// the position after its end tag, NULL when there is none (a NUL or ^Z byte
// also ends the search).
const char* FindXmlElement(XmlElement* element, const char* from, const char* to, const char* tag);

// The text of a row; NULL past the loaded rows, "Invalid Multi Lang Table"
// when the table has no row storage.
const char* GetMText(const MTextTable* table, uint32_t index);
// GetMText on the message table.
const char* GetLangString(uint32_t index);

// A byte count with its unit ("1.50 KB") into `output` of 64 bytes.
char* FormatMemSize(uint32_t bytes, char* output);

// Frees the row texts and the row storage; the table is no longer made.
void FreeMTextTable(MTextTable* table);
