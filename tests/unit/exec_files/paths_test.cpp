/*
 * Tests the path builders, which return text the callee keeps and overwrites on the next call to
 * the same builder. Each builder has its own store, so a JoinPath result survives a later
 * BuildPath. The base paths are set by SetBasePaths, which adds a trailing separator when one is
 * missing, and are cleared to empty strings by FreeBasePaths. PathRootLength gives the length of a
 * drive, share or "/" root, 0 for a relative path and -1 for a malformed root.
 */
#include "Exec/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Paths, BuildPathAndJoinPath) {
  struct Case {
    const char* base;
    const char* directory;
    const char* name;
    const char* built;
  };
  // BuildPath adds a backslash after the base only when one is missing, and it always ends the
  // result with a backslash. A null part is skipped. An empty or null base yields a leading
  // backslash, and a base ending in "/" is kept as given.
  const Case builds[] = {
      {"C:\\app", nullptr, "Logs", "C:\\app\\Logs\\"},
      {"C:\\app\\", "Resources\\", nullptr, "C:\\app\\Resources\\"},
      {"C:\\app\\System\\", "Resources\\", "Scripts\\", "C:\\app\\System\\Resources\\Scripts\\"},
      {"/home/u/app/", "Resources\\", "Scripts", "/home/u/app/Resources\\Scripts\\"},
      {"", nullptr, nullptr, "\\"},
      {nullptr, "a\\", "b", "\\a\\b\\"},
  };
  for (const Case& c : builds) EXPECT_STREQ(c.built, BuildPath(c.base, c.directory, c.name)) << c.built;

  struct Join {
    const char* directory;
    const char* name;
    const char* joined;
  };
  // JoinPath puts a backslash between the parts unless the directory already ends in "\\" or "/".
  // An empty directory gives "\\x".
  const Join joins[] = {
      {"C:\\app\\Logs\\", "Motion_Log.txt", "C:\\app\\Logs\\Motion_Log.txt"},
      {"C:\\app", "x", "C:\\app\\x"},
      {"/tmp/", "x", "/tmp/x"},
      {"", "x", "\\x"},
  };
  for (const Join& j : joins) EXPECT_STREQ(j.joined, JoinPath(j.directory, j.name)) << j.joined;
}

TEST(Paths, EachBuilderKeepsItsLastResultOnly) {
  const char* first = BuildPath("C:\\a", nullptr, "x");
  // The text is copied here because the next BuildPath overwrites the text that first points to.
  std::string kept = first;
  const char* joined = JoinPath(first, "f.txt");
  EXPECT_STREQ("C:\\a\\x\\f.txt", joined);
  // The next build replaces the text, even when it is built from the last one.
  const char* second = BuildPath(first, nullptr, "y");
  EXPECT_STREQ("C:\\a\\x\\y\\", second);
  // first itself now shows the new text, so only the copy keeps the old one.
  EXPECT_EQ("C:\\a\\x\\", kept);
  EXPECT_STREQ("C:\\a\\x\\f.txt", joined);  // the other builder's result stays

  // A result longer than any work area is built whole.
  std::string longBase(3000, 'a');
  // A 3000-character base shows that results are not limited to a fixed buffer.
  EXPECT_EQ(longBase + "\\b\\", BuildPath(longBase.c_str(), nullptr, "b"));
  EXPECT_EQ(longBase + "\\c", JoinPath(longBase.c_str(), "c"));
}

TEST(Paths, BasePaths) {
  struct Case {
    const char* root;
    const char* rootPath;
  };
  // The root gains a trailing backslash when it has none. An empty root stays empty, which makes
  // SystemPath the relative "System\\".
  const Case cases[] = {
      {"C:\\app\\", "C:\\app\\"},
      {"C:\\app", "C:\\app\\"},
      {"/home/u/app/", "/home/u/app/"},
      {"", ""},  // the current folder, never the top of the drive
  };
  for (const Case& c : cases) {
    SetBasePaths(c.root);
    EXPECT_STREQ(c.rootPath, RootPath());
    EXPECT_EQ(std::string(c.rootPath) + "System\\", SystemPath());
  }
  SetBasePaths("C:\\app");
  EXPECT_STREQ("C:\\app\\Logs\\", BuildRootPath("Logs"));
  // BuildResourcePath places its argument under System\\Resources\\, as the explicit BuildPath on
  // the next line does.
  EXPECT_STREQ("C:\\app\\System\\Resources\\Scripts\\", BuildResourcePath("Scripts\\"));
  EXPECT_STREQ("C:\\app\\System\\Resources\\Scripts\\", BuildPath(SystemPath(), "Resources\\", "Scripts\\"));
  FreeBasePaths();
  EXPECT_STREQ("", RootPath());
  EXPECT_STREQ("", SystemPath());
}

TEST(Paths, RootLength) {
  struct Case {
    const char* path;
    int length;
  };
  // The UNC root runs through the separator after the share: "\\\\server\\share\\" is 2 + 6 + 1 +
  // 5 + 1 = 15 characters. A drive letter with no separator after it, or a share name that is
  // missing or empty, gives -1.
  const Case cases[] = {
      {"D:\\SoundCaptures\\", 3},
      {"d:/x", 3},
      {"\\\\server\\share\\a\\b\\", 15},
      {"\\\\server\\share", 14},
      {"/home/x", 1},
      {"logs\\", 0},
      {"", 0},
      {"D:", -1},
      {"D:x", -1},
      {"\\\\server", -1},
      {"\\\\server\\", -1},
      {"\\\\\\share", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.length, PathRootLength(c.path)) << c.path;
}

}  // namespace
