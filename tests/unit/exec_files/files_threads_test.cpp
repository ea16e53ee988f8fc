// Folders are made and tested by full path: a thread that resolves a
// relative name at the same moment always finds it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "Exec/files.h"
#include "platform/file_system.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(FilesThreads, MakingFoldersNeverMovesRelativeNames) {
  testsupport::TempDir dir;
  testsupport::ScopedCurrentDir cwd(dir.path());
  dir.Write("config.ini", "[Config]\n");
  dir.MakeDir("elsewhere");

  std::atomic<bool> done{false};
  std::atomic<int> misses{0};
  std::thread reader([&] {
    while (!done.load()) {
      std::FILE* f = plat::OpenFile("config.ini", "rb");
      if (f == nullptr) {
        ++misses;
      } else {
        std::fclose(f);
      }
    }
  });
  for (int i = 0; i < 300; ++i) {
    const std::string path = dir.File("elsewhere") + "\\t" + std::to_string(i) + "\\u\\";
    EXPECT_EQ(1, MakeDirs(path.c_str()));
    EXPECT_EQ(1, DirExists(path.c_str()));
  }
  done = true;
  reader.join();
  EXPECT_EQ(0, misses.load());
}

}  // namespace
