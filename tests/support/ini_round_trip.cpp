#include "tests/support/ini_round_trip.h"

#include <cstdio>
#include <cstring>

#include "Exec/json_text.h"
#include "Exec/script_reader.h"
#include "Exec/script_writer.h"
#include "Exec/utf16_text.h"

namespace testsupport {
namespace {

constexpr size_t kMaxKeys = 16;
const char* const kNames[kMaxKeys] = {"KEY0", "KEY1", "KEY2",  "KEY3",  "KEY4",  "KEY5",  "KEY6",  "KEY7",
                                      "KEY8", "KEY9", "KEY10", "KEY11", "KEY12", "KEY13", "KEY14", "KEY15"};

// What the reader's callback saw: the key id and its values, in call order.
struct Call {
  uint32_t id;
  std::vector<std::string> values;
};
thread_local std::vector<Call>* t_calls = nullptr;

int RecordCall(uint32_t id, ValueCursor* cursor) {
  Call call{id, {}};
  for (Node* n = cursor->current; n != nullptr && n->successor != nullptr; n = n->successor) {
    const char* text = static_cast<ScriptValue*>(n)->text.text;
    call.values.push_back(text != nullptr ? text : "");
  }
  t_calls->push_back(call);
  return 0;
}

Script* ScriptOf(const std::string& text) {
  return LoadScript("roundtrip.ini", text.data(), static_cast<uint32_t>(text.size()));
}

// `text` with its section "Config" written anew holding `values`.
bool Write(const std::string& text, const std::vector<std::string>& values, std::string* out) {
  Script* script = ScriptOf(text);
  if (script == nullptr) return false;
  BeginConfigSection(script);
  for (size_t i = 0; i < values.size(); ++i) AddValueString(NewScriptKey(&script->keys, kNames[i]), values[i].c_str());
  *out = ComposeFile(script);
  FreeScript(script);
  return true;
}

std::vector<Call> Read(const std::string& text, size_t keys) {
  std::vector<ScriptKeyword> table;
  for (size_t i = 0; i < keys; ++i) table.push_back({kNames[i], KeywordValue(1, static_cast<uint32_t>(i))});
  table.push_back({nullptr, 0});
  std::vector<Call> calls;
  Script* script = ScriptOf(text);
  if (script == nullptr) return calls;
  t_calls = &calls;
  ParseSection(script, "Config", table.data(), RecordCall);
  t_calls = nullptr;
  FreeScript(script);
  return calls;
}

std::string Describe(const std::vector<Call>& calls) {
  std::string out;
  for (const Call& call : calls) {
    out += kNames[call.id < kMaxKeys ? call.id : 0];
    out += "=[";
    for (size_t i = 0; i < call.values.size(); ++i) {
      if (i > 0) out += '|';
      out += Escaped(call.values[i]);
    }
    out += "] ";
  }
  return out.empty() ? "no callback" : out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// `at` holds the "[" of a line that starts with "[": only blanks and TABs
// before it on its line, and on the first line a UTF-8 BOM in front of them.
bool StartsSectionLine(const std::string& t, size_t at) {
  if (at >= t.size() || t[at] != '[') return false;
  size_t b = at;
  while (b > 0 && IsBlank(t[b - 1])) --b;
  return b == 0 || IsLineEnd(t[b - 1]) || (b == 3 && t.compare(0, 3, "\xEF\xBB\xBF") == 0);
}

bool IsConfigHeader(const std::string& t, size_t at) {
  if (!StartsSectionLine(t, at) || t.size() - at < 8) return false;
  std::string name = t.substr(at, 8);
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return name == "[config]";
}

// `at` is the start of a line whose first byte after blanks and TABs is the
// "[" of a section line.
bool BeginsSectionLine(const std::string& t, size_t at) {
  if (at > 0 && !IsLineEnd(t[at - 1])) return false;
  size_t p = at;
  while (p < t.size() && IsBlank(t[p])) ++p;
  return StartsSectionLine(t, p);
}

// The last line of `t` holds something other than blanks and TABs (and, on
// the first line, a BOM).
bool LastLineHoldsText(const std::string& t) {
  size_t p = t.size();
  while (p > 0 && IsBlank(t[p - 1])) --p;
  if (p == 0 || IsLineEnd(t[p - 1])) return false;
  return !(p == 3 && t.compare(0, 3, "\xEF\xBB\xBF") == 0);
}

// What a write of `values` into `old` did to the text outside [Config]; ""
// when it kept it as the property says.
std::string OutsideFault(const std::string& old, const std::string& now, size_t keys) {
  size_t header = std::string::npos;
  for (size_t p = 0; p < now.size() && header == std::string::npos; ++p) {
    if (IsConfigHeader(now, p)) header = p;
  }
  if (header == std::string::npos) return "no [Config] header starts a line of the written text";
  // The new section: its header line, one line per key, one blank line.
  size_t behind = header;
  for (size_t line = 0; line < keys + 2; ++line) {
    const size_t end = now.find("\r\n", behind);
    if (end == std::string::npos) return "the new section is cut short";
    const std::string text = now.substr(behind, end - behind);
    const bool shape = text.find_first_of("\r\n") == std::string::npos &&
                       (line == 0            ? text == "[Config]"
                        : line == keys + 1   ? text.empty()
                                             : text.compare(0, std::string(kNames[line - 1]).size() + 1,
                                                            std::string(kNames[line - 1]) + "=") == 0);
    if (!shape) return "line " + std::to_string(line) + " of the new section reads " + Escaped(text);
    behind = end + 2;
  }
  const std::string before = now.substr(0, header);
  const std::string after = now.substr(behind);
  size_t kept = before.size();
  if (old.compare(0, kept, before) != 0) {
    // A line end put in front of a header that would not start a line.
    const bool lineEndAdded = kept >= 2 && before.compare(kept - 2, 2, "\r\n") == 0 &&
                              old.compare(0, kept - 2, before, 0, kept - 2) == 0 &&
                              LastLineHoldsText(before.substr(0, kept - 2));
    if (!lineEndAdded) return "the text before [Config] changed";
    kept -= 2;
  }
  if (kept + after.size() > old.size() || old.compare(old.size() - after.size(), after.size(), after) != 0) {
    return "the text behind [Config] changed";
  }
  const size_t resumed = old.size() - after.size();
  const bool atStop = resumed == old.size() || old[resumed] == '\0' || old[resumed] == '\x1A';
  if (kept == resumed) {
    if (!atStop) return "the new section went inside the old text, at byte " + std::to_string(kept);
    return std::string();
  }
  if (!IsConfigHeader(old, kept)) return "what was replaced is not the old [Config] section";
  for (size_t p = kept + 1; p < resumed; ++p) {
    if (StartsSectionLine(old, p)) return "the line at byte " + std::to_string(p) + " that starts with [ was replaced";
  }
  if (!atStop && !BeginsSectionLine(old, resumed)) return "the old section was replaced only in part";
  return std::string();
}

}  // namespace

std::string Escaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string SectionRoundTripFault(const std::string& text, const std::vector<std::string>& values) {
  if (values.size() > kMaxKeys) return "more than 16 values";
  std::vector<Call> expected;
  for (size_t i = 0; i < values.size(); ++i) {
    std::string value = values[i].c_str();
    for (char& c : value) {
      if (IsLineEnd(c)) c = ' ';
    }
    expected.push_back({static_cast<uint32_t>(i), {value}});
  }

  // A text marked as UTF-16 is compared as its UTF-8, with the values as
  // UTF-16 can hold them (bytes that are no UTF-8 as Latin-1 characters);
  // one that is not whole UTF-16, or that looks like UTF-16 without its
  // mark, is neither read nor written.
  const TextEncoding mark = Utf16MarkOf(text.data(), text.size());
  const bool unmarked = LooksLikeUnmarkedUtf16(text.data(), text.size());
  if (mark != TextEncoding::bytes || unmarked) {
    std::string decoded;
    if (unmarked || !Utf8OfUtf16(text.data(), text.size(), mark, &decoded)) {
      std::string written;
      if (!Write(text, values, &written)) return "no memory for the script";
      if (!written.empty()) return "a text that is not whole UTF-16 was written: " + Escaped(written);
      if (!Read(text, values.size()).empty()) return "a text that is not whole UTF-16 was read";
      return std::string();
    }
    for (Call& call : expected) {
      std::string mended(call.values[0].size() * 2 + 1, '\0');
      mended.resize(MendUtf8(mended.data(), static_cast<uint32_t>(mended.size()), call.values[0].data(),
                             static_cast<uint32_t>(call.values[0].size())));
      call.values[0] = mended;
    }
  }
  const auto textOf = [mark](const std::string& bytes, std::string* out) {
    if (mark == TextEncoding::bytes) {
      *out = bytes;
      return true;
    }
    return Utf16MarkOf(bytes.data(), bytes.size()) == mark && Utf8OfUtf16(bytes.data(), bytes.size(), mark, out);
  };

  std::string current = text;
  std::string first;
  for (int write = 1; write <= 3; ++write) {
    std::string next;
    if (!Write(current, values, &next)) return "no memory for the script";
    std::string currentText, nextText;
    textOf(current, &currentText);
    if (!textOf(next, &nextText)) return "write " + std::to_string(write) + " is not UTF-16 with the same mark: " +
                                         Escaped(next);
    const std::string outside = OutsideFault(currentText, nextText, values.size());
    if (!outside.empty()) {
      return "write " + std::to_string(write) + ": " + outside + "\n  before: " + Escaped(current) +
             "\n  after:  " + Escaped(next);
    }
    if (write == 1) first = next;
    else if (next != first) {
      return "write " + std::to_string(write) + " changed the bytes:\n  first: " + Escaped(first) +
             "\n  now:   " + Escaped(next);
    }
    const std::vector<Call> calls = Read(next, values.size());
    bool same = calls.size() == expected.size();
    for (size_t i = 0; same && i < calls.size(); ++i) {
      same = calls[i].id == expected[i].id && calls[i].values == expected[i].values;
    }
    if (!same) {
      return "write " + std::to_string(write) + " reads back as " + Describe(calls) + "instead of " +
             Describe(expected) + "\n  text: " + Escaped(next);
    }
    current = next;
  }
  return std::string();
}

}  // namespace testsupport
