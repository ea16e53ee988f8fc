#include "Exec/script_writer.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Exec/exec_base.h"
#include "Exec/files.h"
#include "Exec/log.h"
#include "Exec/memory.h"
#include "platform/file_replace.h"

namespace {

constexpr uint32_t kConfigKeyIp = 5;
constexpr uint32_t kConfigKeyPort = 4;

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// The longest value the reader takes back as one token.
constexpr size_t kLongestValue = 65535;

// One string in double quotes and nothing behind it, or one apostrophe
// string with its escapes: a value already in written form, which the reader
// undoes.
bool IsWholeQuotedString(const char* text, size_t length) {
  if (length < 2) return false;
  if (text[0] == '"') return std::memchr(text + 1, '"', length - 1) == text + length - 1;
  if (text[0] != '\'') return false;
  for (size_t i = 1; i < length; ++i) {
    if (text[i] == '\\') ++i;
    else if (text[i] == '\'') return i == length - 1;
  }
  return false;
}

bool BreaksAValue(uint8_t c) {
  return IsSeparator(c) || c == '"' || c == '\'' || c == '[' || c == '/' || c == '\r' || c == '\n';
}

// A value never spans lines: its CR and LF bytes are written as blanks, so
// that no line of a section can start a section of its own. (A value that
// held one needed quotes, and needs them still for its blanks.)
void AddValueText(ScriptKey* key, std::string text) {
  if (key == nullptr) return;
  for (char& c : text) {
    if (IsLineEnd(c)) c = ' ';
  }
  ScriptValue* value = static_cast<ScriptValue*>(AllocMemClear(sizeof(ScriptValue)));
  if (value == nullptr) return;
  if (DupString(text.c_str(), &value->text, nullptr) == nullptr) {
    FreeMem(value);
    return;
  }
  AddTail(&key->values, value);
}

ScriptKey* AddKey(Script* script, uint32_t id) { return script != nullptr ? AddKeyById(&script->keys, id) : nullptr; }

std::string Decimal(long value) {
  char text[32];
  std::snprintf(text, sizeof text, "%ld", value);
  return text;
}

}  // namespace

void BeginConfigSection(Script* script) {
  if (script == nullptr) return;
  SetString(&script->sectionName, "Config");
  script->sectionLength = 0;
  const uint32_t size = static_cast<uint32_t>(script->end - script->start);
  if (size == 0) {
    script->sectionOffset = 0;
  } else {
    const char* header = nullptr;
    const char* stop = script->end;
    if (LocateSection(script, "Config", script->start, &header, &stop)) {
      const char* close = header;
      while (*close != ']') ++close;
      script->sectionOffset = static_cast<uint32_t>(header - script->start);
      script->sectionLength = static_cast<uint32_t>(LocateSectionEnd(script, close + 1) - header);
    } else {
      // In front of a NUL or ^Z, where the reader still sees it.
      script->sectionOffset = static_cast<uint32_t>(stop - script->start);
    }
  }
  FreeScriptKeys(script);
}

ScriptKey* NewScriptKey(MinList* keys, const char* name) {
  if (keys == nullptr) return nullptr;
  ScriptKey* key = static_cast<ScriptKey*>(AllocMemClear(sizeof(ScriptKey)));
  if (key == nullptr) return nullptr;
  key->name = name;
  InitMinList(&key->values);
  AddTail(keys, key);
  return key;
}

ScriptKey* AddKeyById(MinList* keys, uint32_t id) { return NewScriptKey(keys, KeywordNameById(id)); }

void AddValueU8(ScriptKey* key, uint8_t value) { AddValueText(key, Decimal(value)); }

void AddValueU16(ScriptKey* key, uint16_t value) { AddValueText(key, Decimal(value)); }

void AddValueLong(ScriptKey* key, int32_t value) { AddValueText(key, Decimal(static_cast<long>(value))); }

void AddValueString(ScriptKey* key, const char* text) {
  if (text != nullptr && std::strlen(text) > kLongestValue) {
    // It could not be read back; an empty value keeps the key's line whole.
    Log(0, "Script value of key %s is too long to be read back (%u bytes): written empty",
        key != nullptr && key->name != nullptr ? key->name : "", static_cast<unsigned>(std::strlen(text)));
    text = "";
  }
  AddValueText(key, QuotedValue(text));
}

void AddValueRaw(ScriptKey* key, const char* text) {
  AddValueText(key, text != nullptr && *text != '\0' ? std::string(text) : std::string("\"\""));
}

void AddKeyU8(Script* script, uint8_t value) { AddValueU8(AddKey(script, kConfigKeyPort), value); }

void AddKeyLong(Script* script, uint32_t id, int32_t value) { AddValueLong(AddKey(script, id), value); }

void AddKeyU16(Script* script, uint32_t id, uint16_t value) { AddValueU16(AddKey(script, id), value); }

void AddKeyString(Script* script, uint32_t id, const char* text) { AddValueString(AddKey(script, id), text); }

void AddKeyIp(Script* script, uint32_t address) {
  char text[64];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(address >> 24), static_cast<int>((address >> 16) & 0xFF),
                static_cast<int>((address >> 8) & 0xFF), static_cast<int>(address & 0xFF));
  AddValueString(AddKey(script, kConfigKeyIp), text);
}

namespace {

bool NeedsQuotesAs(const char* text, bool stored) {
  if (text == nullptr || *text == '\0') return false;
  if (stored && IsWholeQuotedString(text, std::strlen(text))) return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (BreaksAValue(static_cast<uint8_t>(*p))) return true;
  }
  return false;
}

// The written form of a value; `stored` for a value that is already stored in
// it, so that quoting it again changes nothing.
std::string Quote(const char* text, bool stored) {
  if (text == nullptr || *text == '\0') return "\"\"";
  if (!NeedsQuotesAs(text, stored)) return text;
  if (std::strchr(text, '"') == nullptr) return std::string("\"") + text + "\"";
  std::string quoted = "'";
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '\'') quoted.push_back('\\');
    quoted.push_back(*p);
  }
  quoted.push_back('\'');
  return quoted;
}

}  // namespace

bool NeedsQuotes(const char* text) { return NeedsQuotesAs(text, false); }

std::string QuotedValue(const char* text) { return Quote(text, false); }

std::string ComposeSection(const Script* script) {
  if (script == nullptr) return std::string();
  const char* text = script->start != nullptr ? script->start : "";
  const uint32_t size = static_cast<uint32_t>(script->end - script->start);
  const uint32_t offset = script->sectionOffset <= size ? script->sectionOffset : size;
  const uint32_t length = script->sectionLength <= size - offset ? script->sectionLength : size - offset;

  std::string out(text, offset);
  // A section always starts a line of its own: a line end goes in front of
  // it only where text other than blanks and TABs (and a BOM in front of the
  // file) stands before it on its line.
  size_t line = out.size();
  while (line > 0 && (out[line - 1] == ' ' || out[line - 1] == '\t')) --line;
  const bool bomOnly = line == 3 && out.compare(0, 3, "\xEF\xBB\xBF") == 0;
  if (line > 0 && !IsLineEnd(out[line - 1]) && !bomOnly) out += "\r\n";
  out += "[";
  out += script->sectionName.text != nullptr ? script->sectionName.text : "";
  out += "]\r\n";
  for (const Node* n = FirstNode(&script->keys); n->successor != nullptr; n = n->successor) {
    const ScriptKey* key = static_cast<const ScriptKey*>(n);
    if (key->name == nullptr) continue;  // an id the table does not know
    out += key->name;
    out += "=";
    for (const Node* v = FirstNode(&key->values); v->successor != nullptr; v = v->successor) {
      const char* value = static_cast<const ScriptValue*>(v)->text.text;
      out += Quote(value, true);
      if (v->successor->successor != nullptr) out += ",";
    }
    out += "\r\n";
  }
  out += "\r\n";
  out.append(text + offset + length, size - offset - length);
  return out;
}

std::string ComposeFile(const Script* script) {
  const TextEncoding encoding = ScriptEncoding(script);
  if (encoding == TextEncoding::bytes) return ComposeSection(script);
  if (encoding == TextEncoding::utf16broken) return std::string();
  return Utf16Of(ComposeSection(script), encoding);
}

bool WriteSection(Script* script) {
  if (script == nullptr || script->fileName.text == nullptr) return false;
  const TextEncoding encoding = ScriptEncoding(script);
  if (encoding == TextEncoding::utf16broken) {
    // Its text could not be read; writing it would lose what it holds.
    FreeString(&script->sectionName);
    return false;
  }
  const std::string out = ComposeSection(script);
  const std::string file = encoding == TextEncoding::bytes ? std::string() : Utf16Of(out, encoding);
  const std::string& bytes = encoding == TextEncoding::bytes ? out : file;

  // The folder of the file, one level, made when missing.
  std::string folder(script->fileName.text);
  DirectoryPart(folder.data(), script->fileName.text);
  folder.resize(std::strlen(folder.c_str()));
  if (!folder.empty() && !DirExists(folder.c_str())) MakeDir(folder.c_str());

  ExecBase& base = GetExecBase();
  base.resourceError = 2;
  const bool written = bytes.size() <= 0xFFFFFFFEu &&
                       plat::ReplaceFileContents(script->fileName.text, bytes.data(), static_cast<uint32_t>(bytes.size()));
  FreeString(&script->sectionName);
  if (!written) return false;
  base.resourceError = 0;

  if (ScriptText* block = NewScriptText(out.data(), static_cast<uint32_t>(out.size()))) {
    block->encoding = encoding;
    SetScriptText(script, block);
  }
  // Without memory for the new text the file is written all the same; the
  // script keeps its old text.
  return true;
}
