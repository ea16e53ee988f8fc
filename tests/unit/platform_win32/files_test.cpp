// The Win32 file layer on the system's own paths: open modes, what is
// refused, whole-file replacement, folders, entries and drives.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/current_dir.h"
#include "platform/file_replace.h"
#include "platform/file_system.h"
#include "platform/log_file.h"
#include "tests/support/temp_dir.h"

namespace {

class Win32Files : public ::testing::Test {
 protected:
  // The program's own form of a path in the test folder.
  std::string Path(const std::string& name) const {
    std::string p = dir_.File(name);
    for (char& c : p) {
      if (c == '/') c = '\\';
    }
    return p;
  }
  testsupport::TempDir dir_;
};

std::string ReadAll(std::FILE* f) {
  std::string out;
  char buffer[256];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  return out;
}

TEST_F(Win32Files, ExclusiveModeNeverTouchesAnExistingFile) {
  std::FILE* f = plat::OpenFile(Path("config.ini").c_str(), "wbx");
  ASSERT_NE(f, nullptr);
  std::fputs("FLAGS=1\n", f);
  std::fclose(f);
  // The C library alone would open it again and empty it.
  EXPECT_EQ(plat::OpenFile(Path("config.ini").c_str(), "wbx"), nullptr);
  EXPECT_EQ(dir_.Read("config.ini"), "FLAGS=1\n");
}

TEST_F(Win32Files, ModesReadWriteAppendAndTextLineEnds) {
  std::FILE* f = plat::OpenFile(Path("a.txt").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("one\n", f);
  std::fclose(f);
  f = plat::OpenFile(Path("a.txt").c_str(), "a+");
  ASSERT_NE(f, nullptr);
  std::fputs("two\n", f);
  std::fclose(f);
  // Text mode writes the system's line ends and reads them back as "\n".
  EXPECT_EQ(dir_.Read("a.txt"), "one\r\ntwo\r\n");
  f = plat::OpenFile(Path("a.txt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadAll(f), "one\ntwo\n");
  std::fclose(f);
  // "w" empties, "rb" reads the bytes as they are.
  f = plat::OpenFile(Path("a.txt").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("x\n", f);
  std::fclose(f);
  f = plat::OpenFile(Path("a.txt").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadAll(f), "x\n");
  std::fclose(f);
  EXPECT_EQ(plat::OpenFile(Path("missing.txt").c_str(), "r"), nullptr);
  EXPECT_EQ(plat::OpenFile(Path("no_folder\\a.txt").c_str(), "w"), nullptr);
}

TEST_F(Win32Files, FoldersAreRefusedAndToldApart) {
  ASSERT_TRUE(plat::MakeDirectory(Path("sub").c_str(), nullptr));
  bool exists = false;
  EXPECT_FALSE(plat::MakeDirectory(Path("sub").c_str(), &exists));
  EXPECT_TRUE(exists);
  EXPECT_EQ(plat::OpenFile(Path("sub").c_str(), "w"), nullptr);
  EXPECT_EQ(plat::OpenFile(Path("sub").c_str(), "r"), nullptr);
  dir_.Write("f.bin", "1");
  EXPECT_EQ(plat::KindOfPath(Path("sub").c_str()), plat::PathKind::folder);
  EXPECT_EQ(plat::KindOfPath(Path("f.bin").c_str()), plat::PathKind::file);
  EXPECT_EQ(plat::KindOfPath(Path("none").c_str()), plat::PathKind::missing);
  EXPECT_TRUE(plat::IsDirectory(Path("sub").c_str()));
  EXPECT_FALSE(plat::IsDirectory(Path("f.bin").c_str()));
  // Names compare without regard to case, as the system does.
  EXPECT_EQ(plat::KindOfPath(Path("F.BIN").c_str()), plat::PathKind::file);

  dir_.Write("sub/inner.txt", "x");
  int error = 0;
  EXPECT_FALSE(plat::RemoveFolder(Path("sub").c_str(), &error));
  EXPECT_EQ(error, ERROR_DIR_NOT_EMPTY);
  ASSERT_TRUE(plat::DeleteFileAt(Path("sub\\inner.txt").c_str()));
  EXPECT_FALSE(plat::DeleteFileAt(Path("sub\\inner.txt").c_str()));
  EXPECT_TRUE(plat::RemoveFolder(Path("sub").c_str(), &error));
}

TEST_F(Win32Files, ProgramFilesAreThoseOfARunnableKind) {
  dir_.Write("tool.exe", "MZ");
  dir_.Write("tool.txt", "x");
  dir_.Write("script.bat", "@echo off");
  dir_.MakeDir("folder.exe");
  EXPECT_TRUE(plat::IsProgramFile(Path("tool.exe").c_str()));
  EXPECT_TRUE(plat::IsProgramFile(Path("TOOL.EXE").c_str()));
  // As on the command line, the name alone stands for the program.
  EXPECT_TRUE(plat::IsProgramFile(Path("tool").c_str()));
  EXPECT_FALSE(plat::IsProgramFile(Path("tool.txt").c_str()));
  EXPECT_FALSE(plat::IsProgramFile(Path("other.exe").c_str()));
  EXPECT_FALSE(plat::IsProgramFile(Path("folder").c_str()));
  // A script would be run by the command interpreter, which takes its
  // arguments for commands.
  EXPECT_FALSE(plat::IsProgramFile(Path("script.bat").c_str()));
  EXPECT_FALSE(plat::IsProgramFile(Path("script").c_str()));
}

TEST_F(Win32Files, EntriesMatchThePatternInAStableOrder) {
  dir_.Write("b.wav", "");
  dir_.Write("A.WAV", "");
  dir_.Write("c.txt", "");
  dir_.MakeDir("d.wav");
  std::vector<plat::FolderEntry> entries;
  ASSERT_TRUE(plat::FindEntries(Path("").c_str(), "*.wav", &entries));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "A.WAV");
  EXPECT_EQ(entries[1].name, "b.wav");
  EXPECT_EQ(entries[2].name, "d.wav");
  EXPECT_FALSE(entries[1].isDirectory);
  EXPECT_TRUE(entries[2].isDirectory);
  ASSERT_TRUE(plat::FindEntries(Path("").c_str(), "*.*", &entries));
  EXPECT_EQ(entries.size(), 6u);  // "." and ".." too
  EXPECT_FALSE(plat::FindEntries(Path("none").c_str(), "*.*", &entries));
}

TEST_F(Win32Files, ReplacementSwapsWholeFilesAndLeavesNothingBehind) {
  const std::string target = Path("config.ini");
  ASSERT_TRUE(plat::ReplaceFileContents(target.c_str(), "new file", 8));
  EXPECT_EQ(dir_.Read("config.ini"), "new file");
  ASSERT_TRUE(plat::ReplaceFileContents(target.c_str(), "second", 6));
  EXPECT_EQ(dir_.Read("config.ini"), "second");
  // A file this process may not write stays as it is.
  ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(plat::ReplaceFileContents(target.c_str(), "third", 5));
  SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(dir_.Read("config.ini"), "second");
  // Nor is a folder replaced, or a file in a missing folder made.
  dir_.MakeDir("folder");
  EXPECT_FALSE(plat::ReplaceFileContents(Path("folder").c_str(), "x", 1));
  EXPECT_FALSE(plat::ReplaceFileContents(Path("none\\x.ini").c_str(), "x", 1));
  std::vector<plat::FolderEntry> entries;
  ASSERT_TRUE(plat::FindEntries(Path("").c_str(), "*.tmp*", &entries));
  EXPECT_TRUE(entries.empty());
}

// A reader of the file finds it at every moment of a replacement, the old
// contents or the new, never a missing file (which a start of the program
// would take for a first run and fill with defaults).
TEST_F(Win32Files, AReplacedFileIsNeverMissing) {
  const std::string target = Path("config.ini");
  ASSERT_TRUE(plat::ReplaceFileContents(target.c_str(), "first", 5));
  std::atomic<bool> done{false};
  std::atomic<int> missing{0};
  std::thread reader([&] {
    while (!done.load()) {
      if (GetFileAttributesA(target.c_str()) == INVALID_FILE_ATTRIBUTES) missing.fetch_add(1);
    }
  });
  for (int i = 0; i < 300; ++i) {
    const std::string text = "save " + std::to_string(i);
    if (!plat::ReplaceFileContents(target.c_str(), text.data(), static_cast<uint32_t>(text.size()))) {
      ADD_FAILURE() << "save " << i << " failed";
      break;
    }
  }
  done.store(true);
  reader.join();
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(dir_.Read("config.ini"), "save 299");
}

// A write that was cut short (the process killed) leaves its temporary
// file; the next replacement of the same file removes every such file
// beside it (names without regard to case, as the system compares them),
// and nothing else.
TEST_F(Win32Files, ReplacingAFileRemovesTheTemporaryFilesOfEarlierWrites) {
  dir_.Write("config.ini", "old");
  const char* const stale[] = {"config.ini.tmp12345", "config.ini.tmp1", "CONFIG.INI.TMP9"};
  const char* const kept[] = {"config.ini.tmp", "config.ini.tmp12a", "config.ini.tmpx1", "other.ini.tmp7",
                              "xconfig.ini.tmp7", "config.ini.tmp 1"};
  for (const char* name : stale) dir_.Write(name, std::string(4096, 's'));
  for (const char* name : kept) dir_.Write(name, "kept");
  dir_.MakeDir("config.ini.tmp55");  // a folder is no temporary file
  ASSERT_TRUE(plat::ReplaceFileContents(Path("config.ini").c_str(), "new", 3));
  EXPECT_EQ(dir_.Read("config.ini"), "new");
  for (const char* name : stale) EXPECT_FALSE(dir_.Exists(name)) << name;
  for (const char* name : kept) EXPECT_EQ(dir_.Read(name), "kept") << name;
  EXPECT_TRUE(plat::IsDirectory(Path("config.ini.tmp55").c_str()));
  // A file made new gets its folder cleaned the same way.
  dir_.Write("fresh.ini.tmp77", "s");
  ASSERT_TRUE(plat::ReplaceFileContents(Path("fresh.ini").c_str(), "made", 4));
  EXPECT_FALSE(dir_.Exists("fresh.ini.tmp77"));
}

TEST_F(Win32Files, LogLinesEndAsTextLinesDo) {
  const std::string log = Path("Log.txt");
  char native[512];
  ASSERT_TRUE(plat::NativePathInto(log.c_str(), native, sizeof native));
  EXPECT_EQ(std::string(native), log);
  ASSERT_TRUE(plat::AppendLine(native, "first", 5));
  ASSERT_TRUE(plat::AppendLine(native, "second", 6));
  EXPECT_EQ(dir_.Read("Log.txt"), "first\r\nsecond\r\n");
  dir_.MakeDir("dir");
  EXPECT_FALSE(plat::AppendLine(Path("dir").c_str(), "x", 1));
}

// Threads that log at once each get every line into the file, whole.
TEST_F(Win32Files, LogLinesOfThreadsWritingAtOnceAreAllKept) {
  char native[512];
  ASSERT_TRUE(plat::NativePathInto(Path("Log.txt").c_str(), native, sizeof native));
  constexpr int kThreads = 4, kLines = 500;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&native, t] {
      for (int i = 0; i < kLines; ++i) {
        const std::string line = "writer " + std::to_string(t) + " line " + std::to_string(i);
        plat::AppendLine(native, line.data(), line.size());
      }
    });
  }
  for (std::thread& w : writers) w.join();
  std::string log = "\n";
  log += dir_.Read("Log.txt");
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) {
      const std::string line = "\nwriter " + std::to_string(t) + " line " + std::to_string(i) + "\r\n";
      ASSERT_NE(log.find(line), std::string::npos) << line.substr(1);
    }
  }
}

TEST_F(Win32Files, DrivesAndTheCurrentFolderAreTheSystemsOwn) {
  const std::vector<plat::DriveInfo> drives = plat::ListDrives();
  bool have_c = false;
  for (const plat::DriveInfo& d : drives) {
    EXPECT_GE(d.number, 3u);
    if (d.number == 3) have_c = true;
  }
  EXPECT_TRUE(have_c);
  char current[1024];
  ASSERT_TRUE(plat::GetCurrentDir(current, sizeof current));
  EXPECT_NE(std::string(current).find(":\\"), std::string::npos);
  // Every folder's path holds a backslash here, and every one can be the base.
  EXPECT_TRUE(plat::UsableAsBaseDir(current));
  EXPECT_EQ(plat::CurrentDrive(), static_cast<uint32_t>(current[0] - (current[0] >= 'a' ? 'a' : 'A') + 1));
  char tiny[3];
  EXPECT_FALSE(plat::GetCurrentDir(tiny, sizeof tiny));
}

}  // namespace
