#include "platform/refusal.h"

#include <string>

#include "platform/standard_output.h"

namespace plat {

void WriteRefusal(const char* line) {
  std::string text = line != nullptr ? line : "";
  text += '\n';
  WriteStandardError(text.data(), text.size());
}

// No boxes: the error stream says it all.
void WaitForRefusalBoxes() {}

// A terminal shows the error stream: nothing else is needed.
void SetRefusalLog(void (*)(const char*)) {}

void WriteUnloggedLine(const char* line) { WriteRefusal(line); }

}  // namespace plat
