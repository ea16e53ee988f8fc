// The calibration reset of the Windows build for real: the script written in
// temp\ goes to the system's registry editor (under Wine, Wine's), which
// deletes the device's keys and leaves every other device's.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "firmware/calibration_reset.h"
#include "platform/registry_editor.h"
#include "tests/support/temp_dir.h"

namespace {

const char kUserRoot[] = "System\\CurrentControlSet\\Control\\MediaProperties\\PrivateProperties\\";

bool KeyExists(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

void MakeKey(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS)
      << path;
  const DWORD value = 1;
  RegSetValueExA(key, "Probe", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

TEST(Win32CalibrationReset, TheEditorDeletesTheDevicesKeysOnly) {
  testsupport::TempDir dir;
  dir.MakeDir("temp");
  testsupport::ScopedCurrentDir here(dir.path());
  const std::string device = std::string(kUserRoot) + "DirectInput\\VID_16C0&PID_0486";
  const std::string other = std::string(kUserRoot) + "DirectInput\\VID_1234&PID_0001";
  const std::string oem = std::string(kUserRoot) + "Joystick\\OEM\\VID_16C0&PID_0486";
  MakeKey(HKEY_CURRENT_USER, device + "\\Calibration\\0\\Type");
  MakeKey(HKEY_CURRENT_USER, device + "\\Calibration\\1\\Type");
  MakeKey(HKEY_CURRENT_USER, oem);
  MakeKey(HKEY_CURRENT_USER, other + "\\Calibration\\0");

  ResetDirectInputCalibration("VID_16C0&PID_0486");
  EXPECT_TRUE(dir.Exists("temp/temp.reg"));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, device + "\\Calibration\\0"));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, device));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, oem));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, other + "\\Calibration\\0"));
  RegDeleteTreeA(HKEY_CURRENT_USER, other.c_str());

  // A script that is not there: the editor runs and ends all the same.
  EXPECT_TRUE(plat::ApplyRegistryScriptElevated("temp\\missing.reg"));
  EXPECT_FALSE(plat::ApplyRegistryScriptElevated(""));
}

}  // namespace
