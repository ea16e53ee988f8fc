#include "Exec/script_reader.h"

#include <cstring>
#include <string>

#include "Exec/exec_base.h"
#include "Exec/files.h"
#include "Exec/log.h"
#include "Exec/memory.h"
#include "platform/file_system.h"

namespace {

constexpr size_t kLongestToken = 65535;
constexpr uint8_t kCtrlZ = 0x1A;

List g_scripts;
const ScriptKeyword* g_configKeywords = nullptr;

char* TextBytes(ScriptText* text) { return reinterpret_cast<char*>(text + 1); }

// What the reader noted of its last reading of the text.
void ForgetReadingNotes(Script* script) {
  script->quoteRunCount = 0;
  script->textStop = nullptr;
}

void ReleaseText(ScriptText* text) {
  if (text != nullptr && --text->users == 0) FreeMem(text);
}

// The script takes one more use of `text`, `size` bytes long.
void ShareText(Script* script, ScriptText* text, uint32_t size) {
  ++text->users;
  script->text = text;
  script->start = TextBytes(text);
  script->end = script->start + size;
  script->cursor = script->start;
  ForgetReadingNotes(script);
}

// Where the text ends for the reader between tokens, in an unquoted token and
// in a comment.
bool AtTextEnd(const char* p, const char* end) {
  return p >= end || *p == '\0' || static_cast<uint8_t>(*p) == kCtrlZ;
}

bool IsSkipped(uint8_t c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == '<' || c == '=' || c == '>' || c == '|';
}

uint8_t Upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - ('a' - 'A')) : c; }

void SetEnd(Script* script) { script->parseFlags |= kScriptEnd; }

const char* StoreToken(Script* script, const std::string& token) {
  SetString(&script->token, token.c_str());
  return script->token.text != nullptr ? script->token.text : "";
}

// Reads a quoted string whose opening quote is at `p` into `token`; false
// when the text ends first, or the string is longer than a token may be.
// Inside apostrophes a backslash takes the next byte literally.
bool ReadQuoted(const char*& p, const char* end, std::string* token) {
  const char quote = *p++;
  while (p < end && *p != quote) {
    if (quote == '\'' && *p == '\\') {
      if (++p >= end) return false;
    }
    token->push_back(*p);
    if (token->size() > kLongestToken) return false;
    ++p;
  }
  if (p >= end) return false;
  ++p;  // the closing quote
  return true;
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Behind the "*/" of a comment whose text starts at `p`; at the NUL or ^Z
// that ends the text inside it; NULL when the text ends before a "*/".
const char* SkipBlockComment(const char* p, const char* end) {
  for (; p + 1 < end; ++p) {
    if (*p == '\0' || static_cast<uint8_t>(*p) == kCtrlZ) return p;
    if (p[0] == '*' && p[1] == '/') return p + 2;
  }
  if (p < end && (*p == '\0' || static_cast<uint8_t>(*p) == kCtrlZ)) return p;
  return nullptr;
}

// The start of the line that holds `p`.
const char* LineBegin(const char* textStart, const char* p) {
  while (p > textStart && !IsLineEnd(p[-1])) --p;
  return p;
}

// The UTF-8 byte order mark that some editors put in front of a text.
constexpr char kBom[] = "\xEF\xBB\xBF";
constexpr size_t kBomSize = sizeof kBom - 1;

bool StartsWithBom(const char* textStart, const char* end) {
  return static_cast<size_t>(end - textStart) >= kBomSize && std::memcmp(textStart, kBom, kBomSize) == 0;
}

// `p` holds the "[" of a section line: a line that starts with "[" after
// blanks and TABs (on the first line also after a BOM). Such a line ends the
// section before it, whatever that section holds.
bool SectionLineAt(const char* textStart, const char* p, const char* end) {
  if (p >= end || *p != '[') return false;
  const char* b = p;
  while (b > textStart && (b[-1] == ' ' || b[-1] == '\t')) --b;
  if (b == textStart || IsLineEnd(b[-1])) return true;
  return static_cast<size_t>(b - textStart) == kBomSize && StartsWithBom(textStart, end);
}

// A section header starts at `p`: a section line with its "]" on the same
// line. `close` (may be NULL) receives the "]".
bool HeaderAt(const char* textStart, const char* p, const char* end, const char** close) {
  if (!SectionLineAt(textStart, p, end)) return false;
  for (const char* q = p + 1; q < end; ++q) {
    if (*q == ']') {
      if (close != nullptr) *close = q;
      return true;
    }
    if (IsLineEnd(*q) || *q == '\0' || static_cast<uint8_t>(*q) == kCtrlZ) return false;
  }
  return false;
}

// Walks a text for the places where the section search stops: the "[" of
// every section line, wherever it stands (also inside a quoted string, a
// comment or a value), and a NUL or ^Z outside quoted strings, which ends the
// text. Inside a quoted string a NUL or ^Z is an ordinary byte, as it is for
// the tokenizer. Here a string never reaches past the next section line: a
// quote that does not close before it is an ordinary byte. So what the walk
// finds in front of a section depends on nothing behind the section's
// header, and a rewritten section never moves the stop in front of it.
class SectionScan {
 public:
  SectionScan(const Script* script, const char* from) : start_(script->start), p_(from), end_(script->end) {}

  // The next section line's "[", or the NUL or ^Z that ends the text; `end`
  // when there is neither. Not called again after a NUL or ^Z.
  const char* Next() {
    while (p_ < end_) {
      const char* at = p_++;
      const uint8_t c = static_cast<uint8_t>(*at);
      if (c == '[' && SectionLineAt(start_, at, end_)) {
        neverClosed_[0] = neverClosed_[1] = false;
        return at;
      }
      if (stringEnd_ != nullptr) {
        if (p_ == stringEnd_) stringEnd_ = nullptr;  // `at` was the closing quote
        continue;
      }
      if (c == '\0' || c == kCtrlZ) return at;
      if (c == '"' || c == '\'') {
        bool& never = neverClosed_[c == '\'' ? 1 : 0];
        if (!never) stringEnd_ = BehindClosingQuote(at);
        // No quote of this kind behind this one closes either, up to the
        // next section line.
        if (stringEnd_ == nullptr) never = true;
      }
    }
    return end_;
  }

 private:
  // Behind the quote that closes the one at `open`; NULL when the text or
  // the lines before the next section line end first. Inside apostrophes a
  // backslash takes the next byte literally.
  const char* BehindClosingQuote(const char* open) const {
    for (const char* q = open + 1; q < end_; ++q) {
      if (*q == '[' && SectionLineAt(start_, q, end_)) return nullptr;
      if (*q == *open) return q + 1;
      if (*open == '\'' && *q == '\\' && q + 1 < end_) ++q;
    }
    return nullptr;
  }

  const char* start_;
  const char* p_;
  const char* end_;
  const char* stringEnd_ = nullptr;  // behind the closing quote of the string being walked
  bool neverClosed_[2] = {false, false};  // '"', '\''
};

void FreeValues(MinList* values) {
  while (Node* node = RemHead(values)) {
    ScriptValue* value = static_cast<ScriptValue*>(node);
    FreeString(&value->text);
    FreeMem(value);
  }
}

void AppendValue(Script* script, MinList* values, const char* text) {
  ScriptValue* value = static_cast<ScriptValue*>(AllocMemClear(sizeof(ScriptValue)));
  if (value == nullptr) return;  // left out
  if (DupString(text, &value->text, nullptr) == nullptr) {
    FreeMem(value);
    return;
  }
  value->user[0] = script->user[0];
  value->user[1] = script->user[1];
  AddTail(values, value);
}

ScriptValue* TakeValue(ValueCursor* cursor) {
  if (cursor == nullptr || cursor->current == nullptr || cursor->current->successor == nullptr) return nullptr;
  ScriptValue* value = static_cast<ScriptValue*>(cursor->current);
  cursor->current = value->successor;
  return value;
}

// Frees the script as the list's release callback: unlinked, with its owned
// node name.
void ReleaseScriptNode(Node* node) {
  Script* script = static_cast<Script*>(node);
  Remove(script);
  if (script->nameLength != 0) FreeMem(const_cast<char*>(script->name));
  script->name = nullptr;
  FreeScript(script);
}

// The script with its new text, or freed (NULL) when there is none.
Script* WithText(Script* script, ScriptText* text) {
  if (text == nullptr) {
    FreeString(&script->fileName);
    FreeMem(script);
    return nullptr;
  }
  SetScriptText(script, text);
  return script;
}

void* CreateScript(HandlerRequest* request) {
  Script* script = static_cast<Script*>(request->object);
  if (script == nullptr) return nullptr;
  const Script* source = reinterpret_cast<const Script*>(request->zero);
  const char* path = request->name != nullptr ? request->name : "";
  if (source == nullptr) {
    // A new, empty file; an existing file is never emptied, so a file that
    // could not be loaded keeps what it holds. A name at which nothing can
    // be read but that cannot be made anew either is a link to a file that
    // does not exist yet: its target is made, and the link stays.
    std::FILE* file = plat::OpenFile(path, "wbx");
    if (file == nullptr && plat::KindOfPath(path) == plat::PathKind::missing) file = plat::OpenFile(path, "ab");
    if (file == nullptr || std::fclose(file) != 0) {
      FailCheck("File", __LINE__, FormatText("XR_CreateFile: Could not create file %s", path));
      FreeMem(script);
      return nullptr;
    }
  }
  InitMinList(&script->keys);
  SetString(&script->fileName, path);
  if (source != nullptr && source->text != nullptr) {
    ShareText(script, source->text, static_cast<uint32_t>(source->end - source->start));
    return script;
  }
  return WithText(script, NewScriptText(nullptr, 0));
}

// The empty text of a file that is UTF-16 but cannot be read as such: it is
// never written back.
ScriptText* UnreadUtf16Text() {
  ScriptText* text = NewScriptText(nullptr, 0);
  if (text != nullptr) text->encoding = TextEncoding::utf16broken;
  return text;
}

// The reader's text of `size` bytes loaded from `path`: the bytes as they
// are, or the UTF-8 of a UTF-16 text. UTF-16 that is not whole, or that has
// lost its mark, cannot be read without loss, so it is neither read nor
// written back.
ScriptText* ReadableText(const char* path, const void* bytes, uint32_t size) {
  const TextEncoding mark = Utf16MarkOf(bytes, size);
  if (mark == TextEncoding::bytes) {
    if (!LooksLikeUnmarkedUtf16(bytes, size)) return NewScriptText(bytes, size);
    Log(0, "Script %s has no UTF-16 mark but holds a NUL in every other byte of its first line "
        "(UTF-16 saved without its mark): it is not read and never written", path);
    return UnreadUtf16Text();
  }
  std::string utf8;
  if (!Utf8OfUtf16(bytes, size, mark, &utf8) || utf8.size() > 0xFFFFFFF0u) {
    Log(0, "Script %s is marked as UTF-16 but is not whole UTF-16 text (odd length or a broken surrogate pair): "
        "it is not read and never written", path);
    return UnreadUtf16Text();
  }
  ScriptText* text = NewScriptText(utf8.data(), static_cast<uint32_t>(utf8.size()));
  if (text != nullptr) text->encoding = mark;
  return text;
}

}  // namespace

List* ScriptsList() { return &g_scripts; }

TextEncoding ScriptEncoding(const Script* script) {
  return script != nullptr && script->text != nullptr ? script->text->encoding : TextEncoding::bytes;
}

uint32_t ScriptLineOf(const Script* script, const char* at) {
  uint32_t line = 1;
  for (const char* p = script->start; p < at && p < script->end; ++p) {
    if (*p == '\n' || (*p == '\r' && (p + 1 >= script->end || p[1] != '\n'))) ++line;
  }
  return line;
}

ScriptText* NewScriptText(const void* bytes, uint32_t size) {
  if (size > 0xFFFFFFFFu - sizeof(ScriptText) - 1) return nullptr;
  // One zero byte more than the text: the block is never empty.
  ScriptText* text = static_cast<ScriptText*>(AllocMemClear(static_cast<uint32_t>(sizeof(ScriptText)) + size + 1));
  if (text == nullptr) return nullptr;
  text->users = 1;
  text->size = size;
  if (bytes != nullptr) CopyMem(bytes, TextBytes(text), size);
  return text;
}

void SetScriptText(Script* script, ScriptText* text) {
  ScriptText* old = script->text;
  script->text = text;
  script->start = TextBytes(text);
  script->end = script->start + text->size;
  script->cursor = script->start;
  ForgetReadingNotes(script);
  ReleaseText(old);
}

void InitScripts() {
  InitList(&g_scripts, "Scripts", ReleaseScriptNode, kResourceScript);
  static const ResourceHandlerDesc descriptor{kResourceScript, 2,  0x5B53435D, sizeof(ResourceHandler),
                                              ScriptDispatch,  nullptr, "Scripts", "", ".ini", 0};
  ResourceHandler* handler = NewResourceHandler(&descriptor);
  if (handler == nullptr) return;
  List* list = &g_scripts;
  AddRowGrow(&handler->lists, &list, 16);
}

void* ScriptDispatch(HandlerNode* handler, uint32_t command, HandlerRequest* request) {
  switch (command) {
    case kResAllocate:
      return AllocMemClear(sizeof(Script));
    case kResGiveUpList: {
      if (g_scripts.start.successor != nullptr) FreeListNodes(&g_scripts, 0);
      ResourceHandler* resources = static_cast<ResourceHandler*>(handler);
      for (uint32_t row = 0; resources->lists.base != nullptr && row < resources->lists.count; ++row) {
        List* list = nullptr;
        std::memcpy(&list, resources->lists.base + row * sizeof(List*), sizeof list);
        if (list == &g_scripts) std::memset(resources->lists.base + row * sizeof(List*), 0, sizeof(List*));
      }
      return nullptr;
    }
    case kResCreate:
      return CreateScript(request);
    case kResFree:
      FreeScript(static_cast<Script*>(request->object));
      return nullptr;
    case kResLoad:
      return LoadScript(request->name, nullptr, 0);
    default:
      return nullptr;
  }
}

Script* LoadScript(const char* path, const void* image, uint32_t size) {
  if (path == nullptr) return nullptr;
  Script* script = static_cast<Script*>(AllocMemClear(sizeof(Script)));
  if (script == nullptr) return nullptr;
  InitMinList(&script->keys);
  SetString(&script->fileName, path);
  // A Script of the same file shares its text; a memory image never does.
  if (image == nullptr && g_scripts.start.successor != nullptr) {
    for (Node* n = FirstNode(&g_scripts); n->successor != nullptr; n = n->successor) {
      Script* open = static_cast<Script*>(n);
      if (open->text != nullptr && open->fileName.text != nullptr && std::strcmp(open->fileName.text, path) == 0) {
        ShareText(script, open->text, static_cast<uint32_t>(open->end - open->start));
        return script;
      }
    }
  }
  ScriptText* text = nullptr;
  if (image != nullptr) {
    text = ReadableText(path, image, size);
  } else {
    uint32_t loaded = 0;
    void* block = LoadFile(path, &loaded);
    if (block != nullptr) {
      text = ReadableText(path, block, loaded);
      FreeMem(block);
    }
  }
  return WithText(script, text);
}

Script* OpenScript(const char* name, const void* image, uint32_t size) {
  if (name == nullptr) return nullptr;
  if (image == nullptr) {
    if (GenericOpen(&g_scripts, name, 0, kResProbe) == nullptr) return nullptr;
    return static_cast<Script*>(GenericOpen(&g_scripts, name, kResOwnName, kResLoad));
  }
  Script* script = LoadScript(name, image, size);
  if (script == nullptr) return nullptr;
  if (InstallResource(&g_scripts, name, script, kResOwnName) == nullptr) {
    FreeScript(script);
    return nullptr;
  }
  return script;
}

void FreeScript(Script* script) {
  if (script == nullptr) return;
  ReleaseText(script->text);
  script->text = nullptr;
  FreeScriptKeys(script);
  FreeString(&script->fileName);
  FreeString(&script->token);
  FreeString(&script->sectionName);
  FreeMem(script);
}

void FreeScriptKeys(Script* script) {
  if (script->keys.start.successor == nullptr) InitMinList(&script->keys);
  while (Node* node = RemHead(&script->keys)) {
    FreeValues(&static_cast<ScriptKey*>(node)->values);
    FreeMem(node);
  }
}

bool IsSeparator(uint8_t c) {
  return c == 0 || c == kCtrlZ || c == '(' || c == ')' || IsSkipped(c);
}

bool IsBlankOrEquals(uint8_t c) { return c == '\t' || c == ' ' || c == '='; }

const char* SkipSeparators(const char* position, const char* end) {
  while (position < end && IsSkipped(static_cast<uint8_t>(*position))) ++position;
  return position;
}

const char* SkipToEndOfLine(const char* position, const char* end) {
  while (!AtTextEnd(position, end) && *position != '\n') ++position;
  return position;
}

void ClearToken(Script* script) { SetString(&script->token, ""); }

namespace {

bool HoldsLineEnd(const char* from, const char* to) {
  for (const char* q = from; q < to; ++q) {
    if (IsLineEnd(*q)) return true;
  }
  return false;
}

// Notes a quoted string (from its quote at `open` to `behind`, closed or
// not) when it does not end on its own line: it joins the last run when it
// opens on the line where that run ends, else it begins a new one.
void NoteSpanningQuote(Script* script, const char* open, const char* behind, bool closed) {
  if (!HoldsLineEnd(open, behind)) return;
  const uint32_t noted = script->quoteRunCount < kNotedQuoteRuns ? script->quoteRunCount : kNotedQuoteRuns;
  if (noted > 0 && script->quoteRunCount == noted) {
    ScriptQuoteRun& last = script->quoteRuns[noted - 1];
    if (last.closed && last.end <= open && !HoldsLineEnd(last.end, open)) {
      last.end = behind;
      last.closed = closed;
      last.chained = true;
      return;
    }
  }
  if (script->quoteRunCount < kNotedQuoteRuns) {
    script->quoteRuns[script->quoteRunCount] = {open, behind, behind, closed, false};
  }
  if (script->quoteRunCount < UINT32_MAX) ++script->quoteRunCount;
}

// The first NUL or ^Z at which a reading found the end of the text.
void NoteTextStop(Script* script, const char* at) {
  if (script->textStop == nullptr && at < script->end) script->textStop = at;
}

// One token at the cursor. `endedByText` (may be NULL) is set when the text
// ended while unquoted characters were being collected: the token is the
// last bytes of the text.
const char* ReadToken(Script* script, bool* endedByText) {
  if (endedByText != nullptr) *endedByText = false;
  const char* p = script->cursor;
  const char* end = script->end;
  std::string token;
  // A BOM in front of the text counts as a blank.
  if (p == script->start && StartsWithBom(p, end)) p += kBomSize;
  p = SkipSeparators(p, end);
  if (AtTextEnd(p, end)) {
    NoteTextStop(script, p);
    script->cursor = p;
    SetEnd(script);
    return StoreToken(script, token);
  }
  // The next section line ends the text of this section, wherever a token
  // is expected; the cursor stays, so that what precedes it still counts as
  // the end of a line.
  if (SectionLineAt(script->start, p, end)) {
    SetEnd(script);
    return StoreToken(script, token);
  }
  // "(" and ")" end other tokens and are tokens of their own.
  if (*p == '(' || *p == ')') {
    token.push_back(*p++);
    script->cursor = p;
    return StoreToken(script, token);
  }
  bool ended = false;  // the text ended before the token did
  while (true) {
    if (AtTextEnd(p, end)) {
      // The last token of a text without a final line end counts; the next
      // read finds the end.
      NoteTextStop(script, p);
      if (token.empty()) ended = true;
      else if (endedByText != nullptr) *endedByText = true;
      break;
    }
    const uint8_t c = static_cast<uint8_t>(*p);
    if (c == '"' || c == '\'') {
      const char* open = p;
      if (!ReadQuoted(p, end, &token)) ended = true;
      NoteSpanningQuote(script, open, ended ? end : p, !ended);
      break;
    }
    if (c == '/' && p + 1 < end && (p[1] == '/' || p[1] == '*')) {
      if (p[1] == '/') {
        p = SkipToEndOfLine(p + 2, end);
        if (p >= end && token.empty()) ended = true;
      } else if (const char* close = SkipBlockComment(p + 2, end)) {
        p = close;  // behind the comment, or on the NUL or ^Z that ends the text
      } else {
        p = end;
        if (token.empty()) ended = true;
      }
      break;
    }
    if (IsSeparator(c)) break;
    token.push_back(static_cast<char>(c));
    ++p;
    if (token.size() > kLongestToken) {
      // Too long a token ends the parse where it stands, so that its key is
      // not taken as a key without values.
      token.clear();
      SetEnd(script);
      script->cursor = p;
      return StoreToken(script, token);
    }
  }
  if (ended) {
    token.clear();
    SetEnd(script);
    p = end;
  }
  script->cursor = p;
  return StoreToken(script, token);
}

}  // namespace

const char* NextToken(Script* script) { return ReadToken(script, nullptr); }

const char* NextKeyToken(Script* script) {
  ClearToken(script);
  bool endedByText = false;
  const char* token = ReadToken(script, &endedByText);
  while ((script->parseFlags & kScriptEnd) == 0 && *token == '\0') token = ReadToken(script, &endedByText);
  if ((script->parseFlags & kScriptEnd) != 0 || script->token.text == nullptr || *token == '\0') return nullptr;
  // A bare key that the text's end cuts off is no key.
  if (endedByText) {
    SetEnd(script);
    return nullptr;
  }
  for (char* c = script->token.text; *c != '\0'; ++c) *c = static_cast<char>(Upper(static_cast<uint8_t>(*c)));
  return script->token.text;
}

const char* NextTokenOrNull(Script* script) {
  const char* token = NextToken(script);
  return (script->parseFlags & kScriptEnd) != 0 ? nullptr : token;
}

const char* NextTokenRaw(Script* script) { return NextToken(script); }

bool EndOfLine(const Script* script) {
  for (const char* p = script->cursor; !AtTextEnd(p, script->end); ++p) {
    if (*p == '\r' || *p == '\n') return true;
    if (!IsBlankOrEquals(static_cast<uint8_t>(*p))) return false;
  }
  return true;
}

bool LocateSection(const Script* script, const char* name, const char* from, const char** header,
                   const char** stop) {
  const char* end = script->end;
  const size_t length = name != nullptr ? std::strlen(name) : 0;
  SectionScan scan(script, from != nullptr ? from : script->start);
  for (const char* at = scan.Next(); at < end; at = scan.Next()) {
    if (*at != '[') {
      if (stop != nullptr) *stop = at;  // a NUL or ^Z
      return false;
    }
    const char* close = nullptr;
    if (!HeaderAt(script->start, at, end, &close)) continue;
    // The header's name, compared byte for byte.
    bool same = static_cast<size_t>(close - at - 1) == length;
    for (size_t i = 0; same && i < length; ++i) {
      same = Upper(static_cast<uint8_t>(at[1 + i])) == Upper(static_cast<uint8_t>(name[i]));
    }
    if (same) {
      if (header != nullptr) *header = at;
      return true;
    }
  }
  if (stop != nullptr) *stop = end;
  return false;
}

const char* LocateSectionEnd(const Script* script, const char* from) {
  SectionScan scan(script, from);
  const char* at = scan.Next();
  return at < script->end && *at == '[' ? LineBegin(script->start, at) : at;
}

bool FindSection(Script* script, const char* name, const char* from) {
  if (from == script->end || name == nullptr) return false;
  const char* header = nullptr;
  const char* stop = nullptr;
  if (!LocateSection(script, name, from, &header, &stop)) {
    NoteTextStop(script, stop);
    return false;
  }
  const char* close = header;
  while (*close != ']') ++close;
  script->cursor = close + 1;
  return true;
}

bool FindSectionFromStart(Script* script, const char* name) { return FindSection(script, name, script->start); }

void ParseSection(Script* script, const char* section, const ScriptKeyword* table, ScriptKeyCallback callback) {
  if (script == nullptr || table == nullptr) return;
  script->parseFlags &= static_cast<uint16_t>(~kScriptEnd);
  ForgetReadingNotes(script);
  if (section != nullptr) {
    if (!FindSection(script, section, script->start)) return;
  } else {
    script->cursor = script->start;
  }
  auto atEnd = [script] { return (script->parseFlags & kScriptEnd) != 0; };
  while (!atEnd()) {
    const char* key = NextKeyToken(script);
    if (key == nullptr) continue;
    const ScriptKeyword* row = FindKeyword(table, key);
    if (row == nullptr) {
      while (!atEnd() && !EndOfLine(script)) NextToken(script);
      continue;
    }
    const int32_t count = static_cast<int16_t>(row->value >> 16);
    const uint32_t id = row->value & 0xFFFF;
    MinList values;
    InitMinList(&values);
    if (count == static_cast<int32_t>(kAllValues)) {
      while (!atEnd() && !EndOfLine(script)) {
        const char* token = NextToken(script);
        if (!atEnd()) AppendValue(script, &values, token);
      }
    } else {
      for (int32_t i = 0; i < count; ++i) {
        const char* token = NextToken(script);
        if (atEnd()) break;
        AppendValue(script, &values, token);
      }
    }
    if (EndOfLine(script) && callback != nullptr) {
      ValueCursor cursor{FirstNode(&values)};
      callback(id, &cursor);
    }
    FreeValues(&values);
  }
}

int32_t NextIntParam(ValueCursor* cursor) {
  ScriptValue* value = TakeValue(cursor);
  return value != nullptr ? ParseNumber(value->text.text) : 0;
}

const char* NextStringParam(ValueCursor* cursor) {
  ScriptValue* value = TakeValue(cursor);
  return value != nullptr && value->text.text != nullptr ? value->text.text : "Missing parameter";
}

uint32_t NextIpParam(ValueCursor* cursor) {
  ScriptValue* value = TakeValue(cursor);
  return value != nullptr ? ParseIpAddress(value->text.text) : 0;
}

uint32_t ParseIpAddress(const char* text) {
  constexpr uint32_t kNone = 0xFFFFFFFFu;
  if (text == nullptr) return kNone;
  uint32_t parts[4] = {};
  int count = 0;
  const char* p = text;
  while (true) {
    if (*p < '0' || *p > '9') return kNone;
    uint32_t base = 10;
    if (*p == '0') {
      base = 8;
      ++p;
      if (*p == 'x' || *p == 'X') {
        base = 16;
        ++p;
        // "0x" needs a digit of its own.
        const uint8_t c = static_cast<uint8_t>(*p);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return kNone;
      }
    }
    uint64_t value = 0;
    while (true) {
      const uint8_t c = static_cast<uint8_t>(*p);
      uint32_t digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else break;
      if (digit >= base) return kNone;
      value = value * base + digit;
      if (value > 0xFFFFFFFFull) return kNone;
      ++p;
    }
    parts[count++] = static_cast<uint32_t>(value);
    if (*p != '.') break;
    if (count == 4 || value > 0xFF) return kNone;
    ++p;
  }
  if (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != '\v' && *p != '\f') return kNone;
  const uint32_t last = parts[count - 1];
  static const uint32_t kLastLimit[4] = {0xFFFFFFFFu, 0xFFFFFFu, 0xFFFFu, 0xFFu};
  if (last > kLastLimit[count - 1]) return kNone;
  uint32_t address = last;
  for (int i = 0; i < count - 1; ++i) address |= parts[i] << (24 - 8 * i);
  return address;
}

const ScriptKeyword* FindKeyword(const ScriptKeyword* table, const char* name) {
  if (table == nullptr || name == nullptr) return nullptr;
  for (const ScriptKeyword* row = table; row->name != nullptr; ++row) {
    if (std::strcmp(row->name, name) == 0) return row;
  }
  return nullptr;
}

void SetConfigKeywords(const ScriptKeyword* table) { g_configKeywords = table; }

const char* KeywordNameById(uint32_t id) {
  if (g_configKeywords == nullptr) return nullptr;
  for (const ScriptKeyword* row = g_configKeywords; row->name != nullptr; ++row) {
    if ((row->value & 0xFFFF) == id) return row->name;
  }
  return nullptr;
}
