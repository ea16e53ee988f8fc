#include "tests/support/ini_round_trip.h"

#include <cstdio>
#include <cstring>

#include "Exec/script_reader.h"
#include "Exec/script_writer.h"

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
  *out = ComposeSection(script);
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
  for (size_t i = 0; i < values.size(); ++i) expected.push_back({static_cast<uint32_t>(i), {values[i].c_str()}});

  std::string current = text;
  std::string first;
  for (int write = 1; write <= 3; ++write) {
    std::string next;
    if (!Write(current, values, &next)) return "no memory for the script";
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
