#include "firmware/calibration_reset.h"

#include <cstdio>
#include <cstring>

#include "platform/file_system.h"
#include "platform/registry_editor.h"

namespace {

// The device's keys, deepest first; "%s" is the device key. The machine-wide
// key is spelled "SYSTEM", the per-user keys "System".
const char* const kDeletionLines[] = {
    "[-HKEY_CURRENT_USER\\System\\CurrentControlSet\\Control\\MediaProperties\\PrivateProperties\\DirectInput\\%s"
    "\\Calibration\\0\\Type]\r\n",
    "[-HKEY_CURRENT_USER\\System\\CurrentControlSet\\Control\\MediaProperties\\PrivateProperties\\DirectInput\\%s"
    "\\Calibration\\0]\r\n",
    "[-HKEY_CURRENT_USER\\System\\CurrentControlSet\\Control\\MediaProperties\\PrivateProperties\\DirectInput\\%s"
    "\\Calibration\\1\\Type]\r\n",
    "[-HKEY_CURRENT_USER\\System\\CurrentControlSet\\Control\\MediaProperties\\PrivateProperties\\DirectInput\\%s"
    "\\Calibration\\1]\r\n",
    "[-HKEY_CURRENT_USER\\System\\CurrentControlSet\\Control\\MediaProperties\\PrivateProperties\\DirectInput\\%s"
    "\\Calibration]\r\n",
    "[-HKEY_CURRENT_USER\\System\\CurrentControlSet\\Control\\MediaProperties\\PrivateProperties\\DirectInput\\%s]\r\n",
    "[-HKEY_CURRENT_USER\\System\\CurrentControlSet\\Control\\MediaProperties\\PrivateProperties\\Joystick\\OEM\\%s]\r\n",
    "[-HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\MediaProperties\\PrivateProperties\\Joystick\\OEM\\%s]"
    "\r\n",
};

bool IsKeyCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '&';
}

// The whole script into the file; false when any part of it did not go.
bool WriteScript(const char* key) {
  std::FILE* file = plat::OpenFile(kCalibrationScriptPath, "wb");
  if (file == nullptr) return false;
  bool ok = std::fputs("Windows Registry Editor Version 5.00\r\n\r\n", file) >= 0;
  for (const char* line : kDeletionLines) ok = ok && std::fprintf(file, line, key) > 0;
  return std::fclose(file) == 0 && ok;
}

}  // namespace

bool IsDeviceKey(const char* key) {
  if (key == nullptr || key[0] == '\0' || std::strlen(key) > kMaxDeviceKeyLength) return false;
  for (const char* p = key; *p != '\0'; ++p)
    if (!IsKeyCharacter(*p)) return false;
  return true;
}

void ResetDirectInputCalibration(const char* key) {
  if (!IsDeviceKey(key)) return;
  if (!WriteScript(key)) return;
  // A refused elevation or a missing editor leaves the registry as it was;
  // the caller goes on either way.
  plat::ApplyRegistryScriptElevated(kCalibrationScriptPath);
}
