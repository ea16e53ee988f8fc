// The calibration-reset script: its exact bytes for a device key, and no
// script at all for a key that could change what the script deletes.
#include "firmware/calibration_reset.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

// The script is written to temp/temp.reg relative to the current directory. base_ is declared
// before cwd_, so the folder exists before the directory changes and is still there when it
// changes back.
class CalibrationResetTest : public ::testing::Test {
 protected:
  CalibrationResetTest() : cwd_(base_.path()) { base_.MakeDir("temp"); }

  testsupport::TempDir base_;
  testsupport::ScopedCurrentDir cwd_;
};

// Each key is deleted before its parent: the Type keys under each numbered Calibration, then
// Calibration, then the device key, then the Joystick OEM keys under the user and the local
// machine.
TEST_F(CalibrationResetTest, ScriptDeletesTheDeviceKeysDeepestFirst) {
  const std::string user =
      "[-HKEY_CURRENT_USER\\System\\CurrentControlSet\\Control\\MediaProperties\\PrivateProperties\\";
  const std::string input = user + "DirectInput\\VID_16C0&PID_0486";
  const std::string expected =
      "Windows Registry Editor Version 5.00\r\n\r\n" +
      input + "\\Calibration\\0\\Type]\r\n" +
      input + "\\Calibration\\0]\r\n" +
      input + "\\Calibration\\1\\Type]\r\n" +
      input + "\\Calibration\\1]\r\n" +
      input + "\\Calibration]\r\n" +
      input + "]\r\n" +
      user + "Joystick\\OEM\\VID_16C0&PID_0486]\r\n"
      "[-HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\MediaProperties\\PrivateProperties\\"
      "Joystick\\OEM\\VID_16C0&PID_0486]\r\n";
  // The older, longer file must be replaced entirely, with no tail of it left after the new
  // script.
  base_.Write("temp/temp.reg", "an older, longer script that must not survive in part");
  ResetDirectInputCalibration("VID_16C0&PID_0486");
  EXPECT_EQ(base_.Read("temp/temp.reg"), expected);
}

TEST_F(CalibrationResetTest, KeyOutsideTheRuleWritesNoScript) {
  const std::string too_long(kMaxDeviceKeyLength + 1, 'A');
  for (const char* key : {"", "VID\\16C0", "VID]\r\n[-HKEY_LOCAL_MACHINE\\SOFTWARE", "VID_16C0\nX", "VID 16C0",
                          "VID-16C0", "../x", too_long.c_str(), static_cast<const char*>(nullptr)}) {
    // No file exists before the loop, so a file after any key would mean that key was accepted.
    ResetDirectInputCalibration(key);
    EXPECT_FALSE(base_.Exists("temp/temp.reg")) << (key != nullptr ? key : "NULL");
  }
  // A key of exactly kMaxDeviceKeyLength characters passes, so the limit includes that length.
  EXPECT_TRUE(IsDeviceKey(std::string(kMaxDeviceKeyLength, 'a').c_str()));
}

TEST(CalibrationResetNoFolder, MissingTempFolderWritesNothing) {
  testsupport::TempDir base;
  testsupport::ScopedCurrentDir cwd(base.path());
  // The function does not create the missing temp folder.
  ResetDirectInputCalibration("VID_16C0&PID_0486");
  EXPECT_FALSE(base.Exists("temp"));
}

}  // namespace
