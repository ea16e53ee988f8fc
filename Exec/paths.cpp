/*
 * Keeps the process's root and System folders and builds folder and file paths from them in four
 * module-wide strings. SetBasePaths fills the two base strings, and FreeBasePaths releases them
 * together with the two builder results. BuildPath and JoinPath assemble each text in a local
 * std::string and then store it in their own result string, so the next call of the same builder
 * overwrites the returned pointer. PathRootLength only measures the root of a path and uses none
 * of these strings.
 */
#include "Exec/paths.h"

#include <initializer_list>
#include <string>

#include "Exec/exec_string.h"

namespace {

ExecString g_rootPath{nullptr, 0};
ExecString g_systemPath{nullptr, 0};
// BuildRootPath and BuildResourcePath both go through BuildPath, so they overwrite each other's
// result.
ExecString g_buildPathResult{nullptr, 0};
ExecString g_joinPathResult{nullptr, 0};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

void AddSeparator(std::string* text) {
  if (!HasTrailingSlash(text->c_str())) *text += '\\';
}

// A string that was never set, or was freed, reads as "" rather than NULL.
const char* TextOf(const ExecString& string) { return string.text != nullptr ? string.text : ""; }

// The text is built whole in a work string of its own, so a part may be the
// builder's previous result, and a long result is never cut. Only when memory
// runs out is the result empty.
const char* Store(ExecString* result, const std::string& text) {
  SetString(result, text.c_str());
  return TextOf(*result);
}

}  // namespace

const char* RootPath() { return TextOf(g_rootPath); }

const char* SystemPath() { return TextOf(g_systemPath); }

void SetBasePaths(const char* root) {
  std::string text(root != nullptr ? root : "");
  if (!text.empty()) AddSeparator(&text);
  SetString(&g_rootPath, text.c_str());
  // With an empty root this gives the relative "System\\".
  SetString(&g_systemPath, (text + "System\\").c_str());
}

void FreeBasePaths() {
  for (ExecString* s : {&g_systemPath, &g_rootPath, &g_buildPathResult, &g_joinPathResult}) FreeString(s);
}

const char* BuildPath(const char* base, const char* directory, const char* name) {
  std::string work(base != nullptr ? base : "");
  AddSeparator(&work);
  if (directory != nullptr) work += directory;
  if (name != nullptr) work += name;
  AddSeparator(&work);
  return Store(&g_buildPathResult, work);
}

const char* JoinPath(const char* directory, const char* name) {
  std::string work(directory != nullptr ? directory : "");
  AddSeparator(&work);
  if (name != nullptr) work += name;
  return Store(&g_joinPathResult, work);
}

const char* BuildRootPath(const char* name) { return BuildPath(RootPath(), nullptr, name); }

const char* BuildResourcePath(const char* name) { return BuildPath(SystemPath(), "Resources\\", name); }

int PathRootLength(const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  char first = path[0];
  bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
  if (letter && path[1] == ':') return IsSeparator(path[2]) ? 3 : -1;
  if (IsSeparator(path[0]) && IsSeparator(path[1])) {
    // Server and share, each a non-empty name.
    size_t at = 2;
    for (int part = 0; part < 2; ++part) {
      size_t start = at;
      while (path[at] != '\0' && !IsSeparator(path[at])) ++at;
      if (at == start) return -1;
      // A name that ends the text finishes the root only after the share: "\\\\srv\\sh" gives 8,
      // while "\\\\srv" gives -1.
      if (path[at] == '\0') return part == 1 ? static_cast<int>(at) : -1;
      ++at;
    }
    // Both names ended in a separator, and that separator is counted: "\\\\srv\\sh\\x" gives 9.
    return static_cast<int>(at);
  }
  if (IsSeparator(path[0])) return 1;
  return 0;
}
