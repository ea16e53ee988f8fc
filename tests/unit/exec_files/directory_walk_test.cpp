#include "Exec/directory_walk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Exec/files.h"
#include "tests/support/temp_dir.h"

namespace {

struct Seen {
  std::vector<std::string> calls;
  std::vector<std::string> folders;  // ScanDirFolder() at each call
};

int Record(const char* name, int kind, uintptr_t user) {
  Seen* seen = reinterpret_cast<Seen*>(user);
  seen->calls.push_back(std::to_string(kind) + ":" + name);
  seen->folders.push_back(ScanDirFolder());
  return 0;
}

// top/ a.txt B.TXT c.dat .svn/s.txt sub/d.txt sub/deep/e.txt empty/
// and link -> a folder outside the tree; also a file and a folder whose names
// hold a backslash, which a path text would read as a way out of the tree.
class Walk : public ::testing::Test {
 protected:
  Walk() {
    dir_.MakeDir("outside");
    dir_.Write("outside/keep.txt", "keep");
    for (const char* d : {"top", "top/.svn", "top/sub", "top/sub/deep", "top/empty"}) dir_.MakeDir(d);
    for (const char* f : {"top/a.txt", "top/B.TXT", "top/c.dat", "top/.svn/s.txt", "top/sub/d.txt", "top/sub/deep/e.txt"}) {
      dir_.Write(f, f);
    }
    std::filesystem::create_directory_symlink(dir_.File("outside"), dir_.File("top/link"));
    dir_.Write("top/..\\outside\\keep.txt", "not a way out");
    dir_.MakeDir("top/..\\outside");
  }
  std::string Top() const { return dir_.File("top"); }

  testsupport::TempDir dir_;
};

TEST_F(Walk, FlatWalkReportsFilesOnly) {
  Seen seen;
  EXPECT_EQ(0, ScanDir(Top().c_str(), "*.*", Record, 0, reinterpret_cast<uintptr_t>(&seen)));
  // The link is reported as an entry of its own, never entered.
  EXPECT_EQ((std::vector<std::string>{"0:B.TXT", "0:a.txt", "0:c.dat", "0:link"}), seen.calls);
  for (const std::string& f : seen.folders) EXPECT_EQ(Top(), f);

  seen = Seen{};
  EXPECT_EQ(0, ScanDir(Top().c_str(), "*.txt", Record, kScanFullPaths, reinterpret_cast<uintptr_t>(&seen)));
  // The flag lies in the low byte, so the walk goes down as well.
  const std::string top = Top() + "\\";
  EXPECT_EQ((std::vector<std::string>{"1:empty", "2:empty", "1:sub", "1:deep", "0:" + top + "sub\\deep\\e.txt", "2:deep",
                                      "0:" + top + "sub\\d.txt", "2:sub", "0:" + top + "B.TXT", "0:" + top + "a.txt"}),
            seen.calls);

  seen = Seen{};
  EXPECT_EQ(-1, ScanDir(Top().c_str(), "*.none", Record, 0, reinterpret_cast<uintptr_t>(&seen)));
  EXPECT_EQ(-1, ScanDir(dir_.File("missing").c_str(), "*.*", Record, 0, reinterpret_cast<uintptr_t>(&seen)));
  EXPECT_TRUE(seen.calls.empty());
}

TEST_F(Walk, RecursiveWalkBracketsSubfoldersAndSkipsSvn) {
  const std::string before = std::filesystem::current_path().string();
  Seen seen;
  EXPECT_EQ(0, ScanDir(Top().c_str(), "*.txt", Record, 1, reinterpret_cast<uintptr_t>(&seen)));
  const std::vector<std::string> expected = {
      "1:empty", "2:empty",                                          // nothing matches inside
      "1:sub",   "1:deep",  "0:e.txt", "2:deep", "0:d.txt", "2:sub",  // depth first
      "0:B.TXT", "0:a.txt"};
  EXPECT_EQ(expected, seen.calls);
  // Each bare name is relative to the folder ScanDirFolder() gives.
  EXPECT_EQ(Top() + "\\sub\\deep", seen.folders[4]);
  EXPECT_EQ(Top() + "\\sub", seen.folders[6]);
  EXPECT_EQ(Top(), seen.folders[7]);
  EXPECT_EQ(before, std::filesystem::current_path().string());

  uint32_t files = 0;
  ScanDir(Top().c_str(), "*.*", CountFilesCallback, 1, reinterpret_cast<uintptr_t>(&files));
  EXPECT_EQ(6u, files);  // .svn is not counted, the link is
}

TEST_F(Walk, DeleteTreeRemovesTheTreeButNeverFollowsALink) {
  ScanDir(Top().c_str(), "*.*", DeleteTreeCallback, 3, 0);
  for (const char* gone : {"top/a.txt", "top/sub", "top/empty", "top/link"}) EXPECT_FALSE(dir_.Exists(gone)) << gone;
  EXPECT_TRUE(dir_.Exists("top/.svn/s.txt"));
  EXPECT_EQ("keep", dir_.Read("outside/keep.txt"));
}

TEST_F(Walk, CopyTreeMakesTheFolders) {
  for (const char* d : {"src", "src/x", "src/x/y", "src/z"}) dir_.MakeDir(d);
  const std::string target = dir_.File("copy") + "\\deeper";
  EXPECT_TRUE(CopyTree(dir_.File("src").c_str(), target.c_str()));
  for (const char* made : {"copy/deeper/x/y", "copy/deeper/z"}) EXPECT_TRUE(dir_.Exists(made)) << made;
  EXPECT_FALSE(CopyTree(dir_.File("missing").c_str(), target.c_str()));
}

}  // namespace
