// The INI "script" reader: sections headed by "[NAME]" holding lines
// KEY=value,value,..., read with keyword tables and key callbacks.
//
// The reader never reads at or beyond the end of its text, whatever the text
// holds (texts come from the network too). A Script is not locked: one thread
// reads or writes it at a time.
#pragma once

#include <cstdint>

#include "Exec/exec_string.h"
#include "Exec/lists.h"
#include "Exec/resources.h"
#include "Exec/utf16_text.h"

// The text of one or more Scripts: `size` bytes follow the head. Scripts
// opened from the same file share one block; it goes with its last user.
// A text stored as UTF-16 is held as UTF-8; `encoding` says how it is
// written back (never, for UTF-16 that is not whole: its text is empty).
struct ScriptText {
  uint32_t users;
  uint32_t size;
  TextEncoding encoding;
};

// A run of quoted strings that take in the lines behind their own: it opens
// at the first one's quote and ends behind the closing quote of the last
// string that opens on the line where the one before it closed (at the end
// of the text when that one never closes).
struct ScriptQuoteRun {
  const char* open;       // the first string's quote
  const char* firstEnd;   // behind the first string's closing quote
  const char* end;        // behind the last string's closing quote
  bool closed;            // the last string closes
  bool chained;           // more than one string
};
constexpr uint32_t kNotedQuoteRuns = 4;

struct Script : ResourceNode {
  ExecString fileName;   // the path it was opened with
  ExecString token;      // the last token read
  const char* start;     // the text is [start, end), no terminator behind it
  const char* end;
  const char* cursor;
  uint16_t parseFlags;   // bit 0: the end flag
  uint32_t sectionOffset;
  uint32_t sectionLength;
  MinList keys;          // of ScriptKey, used by the section writer
  ExecString sectionName;
  uintptr_t user[2];     // copied into every value read
  ScriptText* text;      // the block holding [start, end)
  // The runs of quoted strings read that run past the end of their line:
  // the first kNotedQuoteRuns of them, and how many there were.
  ScriptQuoteRun quoteRuns[kNotedQuoteRuns];
  uint32_t quoteRunCount;
  // The NUL or ^Z outside quoted strings at which the reader found the end
  // of the text (a section search or a parse stopped there); NULL when none
  // did.
  const char* textStop;
};

constexpr uint16_t kScriptEnd = 0x0001;

struct ScriptValue : Node {
  ExecString text;
  uintptr_t user[2];
};

// A key of the section writer: the node name is the keyword table's row
// name (not owned; NULL when the id is not in the table).
struct ScriptKey : Node {
  MinList values;  // of ScriptValue
};

// The key callback's view of a key's values; valid during the call only.
struct ValueCursor {
  Node* current;  // the value to read next; the list's end node when none is left
};

// One row of a keyword table: value = (number of values << 16) | id, the
// number read as signed 16 bits, kAllValues meaning the rest of the line. A
// row with a NULL name ends the table. Names are upper case.
struct ScriptKeyword {
  const char* name;
  uint32_t value;
};
constexpr uint32_t kAllValues = 0x7FFF;
constexpr uint32_t KeywordValue(uint32_t count, uint32_t id) { return (count << 16) | (id & 0xFFFF); }

using ScriptKeyCallback = int (*)(uint32_t id, ValueCursor* cursor);

// Registers the Script type (0x115, "Scripts", extension ".ini") and its list.
void InitScripts();
// The list "Scripts" (element kind 0x115).
List* ScriptsList();
void* ScriptDispatch(HandlerNode* handler, uint32_t command, HandlerRequest* request);

// From a file (probe, then load; a name without extension gets ".ini") or
// from a copy of `size` bytes of `image`. NULL when it cannot be had. A text
// with a UTF-16 mark is read as its UTF-8 (its mark left out); UTF-16 that is
// not whole, and a text without a mark whose first line holds a NUL in every
// other byte (UTF-16 saved without its mark), are logged and read as an empty
// text that is never written.
Script* OpenScript(const char* name, const void* image, uint32_t size);
Script* LoadScript(const char* path, const void* image, uint32_t size);
// Frees the record, its text (unless another Script still uses it), its keys
// and strings; the owned node name stays with the resource layer.
void FreeScript(Script* script);
// A new text block holding a copy of `size` bytes (NULL: zeroed), one user;
// NULL when no memory is left.
ScriptText* NewScriptText(const void* bytes, uint32_t size);
// The script's text becomes the whole of `text` (whose user it now is), the
// cursor its start; the old block loses one user.
void SetScriptText(Script* script, ScriptText* text);
// The encoding the script's text is written back in.
TextEncoding ScriptEncoding(const Script* script);
// The line (counted from 1) of the script's text that holds `at`; CR LF, LF
// and CR each end a line.
uint32_t ScriptLineOf(const Script* script, const char* at);
// Frees every key of the section writer with its values.
void FreeScriptKeys(Script* script);

// Reads the keys of a section (or of the whole text for a NULL name) and
// calls back for every key of the table whose values end their line.
void ParseSection(Script* script, const char* section, const ScriptKeyword* table, ScriptKeyCallback callback);
// Looks for the header "[name]" (ASCII case ignored, no trimming) from
// `from` on; true with the cursor behind the "]". A section line is a line
// that starts with "[" after blanks and TABs (on the first line also after a
// UTF-8 BOM); a header is a section line with its "]" on the same line. The
// reader ends a section at the next section line wherever a token is
// expected. A NUL or ^Z outside quoted strings ends the search.
bool FindSection(Script* script, const char* name, const char* from);
bool FindSectionFromStart(Script* script, const char* name);
// The scan of FindSection without moving the cursor: true with the "[" of
// the header in `header`; `stop` receives where the scan ended when the
// header is missing (a NUL or ^Z outside quoted strings, or the end of the
// text), so never a place inside a quoted value.
bool LocateSection(const Script* script, const char* name, const char* from, const char** header,
                   const char** stop);
// Where the section whose header ends right before `from` ends: at the start
// of the next section line, whatever stands before it (an open quote or
// comment included), at a NUL or ^Z that ends the text outside quoted
// strings, or at the end of the text.
const char* LocateSectionEnd(const Script* script, const char* from);

// The tokenizer. Each returns the token read, "" when there is none.
const char* NextToken(Script* script);
// The next non-empty token upper-cased; NULL at the end, at the next section
// line, or for a last token cut off by the end of the text.
const char* NextKeyToken(Script* script);
const char* NextTokenOrNull(Script* script);
const char* NextTokenRaw(Script* script);
void ClearToken(Script* script);
// True when only TAB, blank and "=" stand between the cursor and a line end
// or the end of the text.
bool EndOfLine(const Script* script);
const char* SkipSeparators(const char* position, const char* end);
const char* SkipToEndOfLine(const char* position, const char* end);
bool IsSeparator(uint8_t c);
bool IsBlankOrEquals(uint8_t c);

// The value at the cursor, which then moves to the next one.
int32_t NextIntParam(ValueCursor* cursor);        // ParseNumber; 0 when none is left
const char* NextStringParam(ValueCursor* cursor); // "Missing parameter" when none is left
uint32_t NextIpParam(ValueCursor* cursor);        // host order; 0 when none is left, 0xFFFFFFFF when no address
// Dotted IPv4 text as inet_addr reads it ("10.1", "0x0a.0.0.1", octal
// "010"), in host order; 0xFFFFFFFF when it is no address.
uint32_t ParseIpAddress(const char* text);

const ScriptKeyword* FindKeyword(const ScriptKeyword* table, const char* name);
// The table of "config.ini", registered by the application for the section
// writer; KeywordNameById looks ids up in it (NULL when there is none).
void SetConfigKeywords(const ScriptKeyword* table);
const char* KeywordNameById(uint32_t id);
