/*
 * Checks two start-up helpers against a temporary folder whose location is passed in through
 * environment variables. The drive test builds the drive list from the QUORVANE_DRIVE_<letter>
 * variables and the default per-letter folders below XDG_DATA_HOME, then walks it and frees it.
 * The registry test shows that reading a missing DWORD stores its default, so the default is fixed
 * by the first read.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Exec/drives.h"
#include "Exec/exec_base.h"
#include "Exec/registry_settings.h"
#include "platform/registry.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(Drives, TheListHoldsTheDrivesThatArePresent) {
  testsupport::TempDir dir;
  dir.MakeDir("c");
  dir.MakeDir("data");
  dir.MakeDir("data/Quorvane");
  dir.MakeDir("data/Quorvane/F");
  setenv("XDG_DATA_HOME", dir.File("data").c_str(), 1);
  setenv("QUORVANE_DRIVE_C", dir.File("c").c_str(), 1);
  setenv("QUORVANE_DRIVE_D", dir.File("no_such_folder").c_str(), 1);
  // Clearing E: to Z: means only C:, the missing D: and the default folder made for F: can decide
  // what gets listed, whatever the environment of the run holds.
  for (char letter = 'E'; letter <= 'Z'; ++letter) unsetenv((std::string("QUORVANE_DRIVE_") + letter).c_str());

  InitDriveList();
  List* list = DriveList();
  EXPECT_STREQ("Drive list", list->name);
  // The drive list is linked in as the last node of the exec base's anchor list, so the test
  // relies on nothing being added after it.
  EXPECT_EQ(list, LastNode(&GetExecBase().anchor));
  std::vector<uint32_t> numbers;
  // The walk stops at the node whose successor is null, the list's end marker, so that marker
  // itself is never read as a drive.
  for (Node* n = FirstNode(list); n->successor != nullptr; n = n->successor) {
    DriveNode* drive = static_cast<DriveNode*>(n);
    numbers.push_back(drive->driveNumber);
    EXPECT_EQ(3u, drive->driveType);
    EXPECT_EQ(drive->label, drive->name);
  }
  // D: maps to a folder that does not exist and is left out. F: has no variable, but its default
  // folder exists. With A: counted as 1, C: is 3 and F: is 6.
  EXPECT_EQ((std::vector<uint32_t>{3, 6}), numbers);  // C: and F:

  FreeDriveList();
  // Freeing unlinks the list from the anchor, and the anchor holds nothing else here.
  EXPECT_TRUE(IsListEmpty(&GetExecBase().anchor));
}

TEST(Registry, MissingValuesTakeAndStoreTheirDefault) {
  testsupport::TempDir dir;
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  plat::RegistryKey key;
  ASSERT_TRUE(key.Create("Software\\Pelmora\\Quorvane"));

  EXPECT_EQ(7u, RegReadDword(&key, "Speed", 7));
  uint32_t stored = 0;
  EXPECT_TRUE(key.QueryDword("Speed", &stored));
  EXPECT_EQ(7u, stored);
  // The second read passes a different default (9) and still gets the stored 7, which shows that a
  // default is written only when the value is missing.
  EXPECT_EQ(7u, RegReadDword(&key, "Speed", 9));  // read, not replaced

  ASSERT_TRUE(key.SetDword("Mode", 3));
  RegDwordSetting setting{"Mode", 0, 1};
  // The value already stored (3) wins over the setting's default (1), and Load also copies it into
  // the setting's value field.
  EXPECT_EQ(3u, setting.Load(&key));
  EXPECT_EQ(3u, setting.value);
  RegDwordSetting fresh{"Fresh", 0, 0x20};
  // A setting whose value is missing takes its default of 0x20 and writes it to the key, as
  // RegReadDword does.
  EXPECT_EQ(0x20u, fresh.Load(&key));
  EXPECT_TRUE(key.QueryDword("Fresh", &stored));
  EXPECT_EQ(0x20u, stored);
}

}  // namespace
