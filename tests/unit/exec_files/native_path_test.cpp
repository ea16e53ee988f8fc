#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

TEST(NativePath, SeparatorsDrivesAndLetterCase) {
  testsupport::TempDir dir;
  testsupport::ScopedCurrentDir cwd(dir.path());
  for (const char* d : {"Logs", "both", "Both", "d", "data", "d/Sound"}) dir.MakeDir(d);
  dir.Write("Logs/Log.txt", "");
  setenv("QUORVANE_DRIVE_D", (dir.File("d") + "/").c_str(), 1);
  unsetenv("QUORVANE_DRIVE_Q");
  setenv("XDG_DATA_HOME", dir.File("data").c_str(), 1);
  const std::string d = dir.File("d");

  struct Case {
    std::string path;
    std::string native;
  };
  const Case cases[] = {
      {"logs\\log.TXT", "Logs/Log.txt"},          // each name found without regard to case
      {"Logs\\New.txt", "Logs/New.txt"},          // a name that is not there stays as written
      {"both\\x", "both/x"},                      // the exact name wins
      {"Both\\x", "Both/x"},
      {"none\\logs\\x", "none/logs/x"},           // nothing is looked up below a missing folder
      {"D:\\sound\\a.wav", d + "/Sound/a.wav"},  // the mapped drive, its trailing "/" dropped
      {"d:/Sound", d + "/Sound"},
      {"D:", d},
      {"Q:\\x", dir.File("data") + "/Quorvane/Q/x"},
      {"D:x", "D:x"},  // no root after the drive: not the drive
      {dir.File("LOGS") + "\\Log.txt", dir.File("Logs") + "/Log.txt"},
      {"..\\x", "../x"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.native, plat::NativePath(c.path.c_str())) << c.path;

  // XDG_DATA_HOME counts only as an absolute folder.
  setenv("XDG_DATA_HOME", "relative", 1);
  setenv("HOME", dir.path().c_str(), 1);
  EXPECT_EQ(dir.path() + "/.local/share/Quorvane/Q/x", plat::NativePath("Q:\\x"));

  // Without HOME the home folder comes from the password database.
  const struct passwd* user = getpwuid(getuid());
  ASSERT_NE(nullptr, user);
  for (const char* home : {static_cast<const char*>(nullptr), ""}) {
    if (home == nullptr) unsetenv("HOME");
    else setenv("HOME", home, 1);
    EXPECT_EQ(std::string(user->pw_dir) + "/.local/share/Quorvane/Q/x", plat::NativePath("Q:\\x"));
  }
}

}  // namespace
