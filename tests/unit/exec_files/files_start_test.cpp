// The base paths and the drive list live from the framework's start to its
// end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Exec/drives.h"
#include "Exec/exec_base.h"
#include "Exec/exec_init.h"
#include "Exec/paths.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(FilesStart, BasePathsAndDriveListFollowTheFramework) {
  testsupport::TempDir dir;
  testsupport::ScopedCurrentDir cwd(dir.path());
  dir.MakeDir("d");
  setenv("QUORVANE_DRIVE_D", dir.File("d").c_str(), 1);

  ExecInit init{};
  init.mainMemorySize = 1u << 30;
  init.hostMemory = 1;
  // The root is given without a trailing separator, and each path built from it below gains one.
  const std::string root = dir.path();  // without its separator
  // init was value-initialised, so every byte after the copied text is already zero, which
  // terminates the string that copy() leaves unterminated. Copying at most size minus one bytes
  // keeps the last zero.
  root.copy(init.rootDirectory, sizeof init.rootDirectory - 1);
  (root + "\\logs\\").copy(init.logDirectory, sizeof init.logDirectory - 1);
  ASSERT_TRUE(InitExec(&init));

  EXPECT_EQ(root + "\\", RootPath());
  EXPECT_EQ(root + "\\System\\", SystemPath());
  EXPECT_EQ(root + "\\System\\Resources\\Scripts\\system.ini", SystemIniPath());
  bool listed = false;
  // The drive list must be one of the nodes of the anchor list while the framework is up.
  for (Node* n = FirstNode(&GetExecBase().anchor); n->successor != nullptr; n = n->successor) {
    listed = listed || n == DriveList();
  }
  EXPECT_TRUE(listed);
  EXPECT_FALSE(IsListEmpty(DriveList()));  // D: at least

  // After removal both base paths are empty strings rather than null, and the drive list is no
  // longer linked to the anchor.
  RemoveExec();
  EXPECT_STREQ("", RootPath());
  EXPECT_STREQ("", SystemPath());
  for (Node* n = FirstNode(&GetExecBase().anchor); n->successor != nullptr; n = n->successor) EXPECT_NE(n, DriveList());
}

}  // namespace
