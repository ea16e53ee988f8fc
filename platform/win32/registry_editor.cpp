#include "platform/registry_editor.h"

#include <windows.h>

#include <shellapi.h>

#include <string>

#include "platform/win32/text.h"

namespace plat {

// The editor is asked for with administrator rights (the script deletes
// machine-wide keys too), so the system may ask the user first; a refusal
// starts nothing. The script is named by its full path, so that the editor
// finds it whatever folder it starts in, as one quoted argument.
bool ApplyRegistryScriptElevated(const char* script_path) {
  if (script_path == nullptr || *script_path == '\0') return false;
  wchar_t full[MAX_PATH];
  const DWORD length = GetFullPathNameW(Widen(script_path).c_str(), MAX_PATH, full, nullptr);
  if (length == 0 || length >= MAX_PATH) return false;
  const std::wstring parameters = L"/s \"" + std::wstring(full, length) + L"\"";
  SHELLEXECUTEINFOW run{};
  run.cbSize = sizeof run;
  run.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  run.hwnd = nullptr;
  run.lpVerb = L"runas";
  run.lpFile = L"regedit";
  run.lpParameters = parameters.c_str();
  run.lpDirectory = nullptr;
  run.nShow = SW_SHOW;
  if (!ShellExecuteExW(&run)) return false;
  if (run.hProcess != nullptr) {
    WaitForSingleObject(run.hProcess, INFINITE);
    CloseHandle(run.hProcess);
  }
  return true;
}

}  // namespace plat
