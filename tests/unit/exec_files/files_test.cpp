/*
 * Tests the file helpers inside a fresh temporary folder that each test also uses as its current
 * folder. In the tests, drive D: maps to a subfolder and drive E: to a folder that does not exist.
 * The tests load whole files into allocated blocks or into fixed records, check sizes and
 * existence, and check that non-regular files are refused without blocking. They also replace file
 * contents through a temporary file, resolving symlinks and removing stale temporaries, and make
 * folder chains through drive letters, shares and backslash paths. Blocks from LoadFile are
 * released with FreeMem.
 */
#include "Exec/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Exec/memory.h"
#include "platform/file_replace.h"
#include "platform/file_system.h"
#include "tests/fakes/assert_prompt_recorder.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

// Each test gets its own temporary folder as the current folder. The drive variables are set again
// on every construction, because any earlier test may have changed them.
class Files : public ::testing::Test {
 protected:
  // Drive D: is a temporary folder, drive E: a folder that does not exist.
  Files() : cwd_(dir_.path()) {
    dir_.MakeDir("drive_d");
    setenv("QUORVANE_DRIVE_D", dir_.File("drive_d").c_str(), 1);
    setenv("QUORVANE_DRIVE_E", dir_.File("no_such_drive").c_str(), 1);
  }
  std::string Path(const std::string& name) const { return dir_.File(name); }
  // lstat reports a link as a link rather than as its target, and 0 stands for a name that is
  // missing.
  mode_t ModeOf(const std::string& name) const {
    struct stat st;
    return ::lstat(Path(name).c_str(), &st) == 0 ? st.st_mode : 0;
  }

  // cwd_ is initialised from dir_.path(), so dir_ must be declared first: members are built in
  // declaration order, whatever the initialiser list says.
  testsupport::TempDir dir_;
  testsupport::ScopedCurrentDir cwd_;
};

TEST_F(Files, LoadFileGivesTheBytesReadAndNothingElse) {
  // The embedded zeros and the CR LF make the memcmp fail if a load stops at a zero byte or
  // translates line ends.
  const std::string bytes("a\0b\r\nc\0", 7);
  dir_.Write("data.bin", bytes);
  dir_.Write("empty.bin", "");
  dir_.MakeDir("folder");

  // Setting 99 first shows that a successful load writes the size.
  uint32_t size = 99;
  uint8_t* block = static_cast<uint8_t*>(LoadFile(Path("data.bin").c_str(), &size));
  ASSERT_NE(nullptr, block);
  ASSERT_EQ(7u, size);
  EXPECT_EQ(0, std::memcmp(bytes.data(), block, 7));
  FreeMem(block);

  block = static_cast<uint8_t*>(LoadFile(Path("empty.bin").c_str(), &size));
  EXPECT_NE(nullptr, block);  // an empty file is not a failure
  EXPECT_EQ(0u, size);
  FreeMem(block);

  // A missing file and a folder both fail the same way: the result is null and the size is reset
  // to 0 from 99.
  for (const char* name : {"missing.bin", "folder"}) {
    size = 99;
    EXPECT_EQ(nullptr, LoadFile(Path(name).c_str(), &size)) << name;
    EXPECT_EQ(0u, size) << name;
  }
  // Relative names are found below the current folder, "\\" as separator.
  dir_.MakeDir("Sub");
  dir_.Write("Sub/x.txt", "xyz");
  // "sub" is matched to the folder "Sub" without regard to case, and the backslash works as the
  // separator.
  block = static_cast<uint8_t*>(LoadFile("sub\\x.txt", &size));
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(3u, size);
  FreeMem(block);
}

TEST_F(Files, SizesCopiesAndExistence) {
  dir_.Write("big.bin", std::string(300, 'x'));
  dir_.Write("small.bin", "12345");
  dir_.Write("data.crf", "c");
  dir_.MakeDir("folder");

  uint8_t record[200];
  std::memset(record, 0, sizeof record);
  // LoadFileInto reads at most 125 bytes, so the 300-byte file fills record[0..124] and
  // record[125] stays zero.
  EXPECT_EQ(125u, LoadFileInto(Path("big.bin").c_str(), record));
  EXPECT_EQ('x', record[124]);
  EXPECT_EQ(0, record[125]);
  // A shorter file gives its own length. A missing file gives 0 and is not an error box.
  EXPECT_EQ(5u, LoadFileInto(Path("small.bin").c_str(), record));
  EXPECT_EQ(0u, LoadFileInto(Path("missing").c_str(), record));

  EXPECT_EQ(300u, FileSizeOf(Path("big.bin").c_str()));
  EXPECT_EQ(0u, FileSizeOf(Path("missing").c_str()));
  // A folder has no size here, so the result is the same 0 as for a missing name.
  EXPECT_EQ(0u, FileSizeOf(Path("folder").c_str()));

  EXPECT_TRUE(FileExists(Path("small.bin").c_str()));
  // A name with no file of its own still counts as present when the same name with ".crf" added
  // exists.
  EXPECT_TRUE(FileExists(Path("data").c_str()));  // only data.crf is there
  EXPECT_FALSE(FileExists(Path("missing").c_str()));
  EXPECT_FALSE(FileExists(Path("folder").c_str()));
}

// A file that gives fewer bytes than its size is a failed load, so that
// nothing is ever written back from a part of it.
TEST_F(Files, AShortReadIsAFailedLoad) {
  // A sysfs attribute reports a size of a page and holds a few bytes.
  const char* attribute = "/sys/devices/system/cpu/online";
  struct stat st;
  // A short read can only be seen when the reported size is larger than what the attribute holds,
  // so the test skips on systems without such a file.
  if (::stat(attribute, &st) != 0 || st.st_size <= 16) GTEST_SKIP() << "no sysfs attribute that holds less than its size";
  uint32_t size = 99;
  EXPECT_EQ(nullptr, LoadFile(attribute, &size));
  EXPECT_EQ(0u, size);
}

// Only regular files are read or written whole; a FIFO, a device or a folder
// is refused at once, never waited on.
TEST_F(Files, OnlyRegularFilesAreOpenedAndNothingWaits) {
  ASSERT_EQ(0, mkfifo(Path("fifo").c_str(), 0600));
  dir_.MakeDir("folder");
  dir_.Write("plain.txt", "plain");
  // The checks run in a child process with 20 as its limit. The child returns its count of
  // failures, and a negative code is read as a call that blocked.
  const int code = testsupport::RunInChild(
      [&] {
        int failures = 0;
        for (const std::string& name : {Path("fifo"), Path("folder"), std::string("/dev/null")}) {
          // The modes cover reading, writing, appending, update and the exclusive "x" create.
          // Every one of them must return null for a FIFO, a folder or a device.
          for (const char* mode : {"rb", "r", "wb", "w", "a+", "w+b", "r+b", "wbx"}) {
            if (std::FILE* f = plat::OpenFile(name.c_str(), mode)) {
              std::fclose(f);
              ++failures;
            }
          }
          uint32_t size = 9;
          if (LoadFile(name.c_str(), &size) != nullptr || size != 0) ++failures;
          if (FileSizeOf(name.c_str()) != 0 || FileExists(name.c_str())) ++failures;
          if (plat::ReplaceFileContents(name.c_str(), "x", 1)) ++failures;
        }
        // A regular file still opens in every mode but the exclusive one.
        for (const char* mode : {"rb", "r+b", "a+"}) {
          if (std::FILE* f = plat::OpenFile(Path("plain.txt").c_str(), mode)) std::fclose(f);
          else ++failures;
        }
        return failures;
      },
      20);
  EXPECT_EQ(0, code) << (code < 0 ? "a call waited" : "calls that did not refuse");
  // Afterwards the FIFO and the folder keep their types and plain.txt keeps its text, so no
  // refused call replaced anything.
  EXPECT_TRUE(S_ISFIFO(ModeOf("fifo")));
  EXPECT_TRUE(S_ISDIR(ModeOf("folder")));
  EXPECT_EQ("plain", dir_.Read("plain.txt"));
}

// Replacing a whole file keeps its mode, writes through links to their
// target and leaves no temporary file behind.
TEST_F(Files, ReplacingAFileKeepsItsModeAndItsLinks) {
  dir_.Write("private.ini", "old");
  ASSERT_EQ(0, chmod(Path("private.ini").c_str(), 0600));
  dir_.Write("target.ini", "old");
  ASSERT_EQ(0, chmod(Path("target.ini").c_str(), 0640));
  dir_.MakeDir("sub");
  // link.ini points to target.ini through a relative name.
  ASSERT_EQ(0, symlink("target.ini", Path("link.ini").c_str()));
  // chain.ini's target is resolved from sub/, so writing through it follows two links to
  // target.ini.
  ASSERT_EQ(0, symlink("../link.ini", Path("sub/chain.ini").c_str()));
  // This link's target does not exist yet. Replacing through the link creates made.ini and keeps
  // the link.
  ASSERT_EQ(0, symlink("made.ini", Path("dangling.ini").c_str()));

  ASSERT_TRUE(plat::ReplaceFileContents(Path("private.ini").c_str(), "new", 3));
  EXPECT_EQ("new", dir_.Read("private.ini"));
  // The new contents keep the old permission bits 0600 and are not given the default mode.
  EXPECT_EQ(S_IFREG | 0600, ModeOf("private.ini"));

  ASSERT_TRUE(plat::ReplaceFileContents(Path("link.ini").c_str(), "linked", 6));
  EXPECT_EQ("linked", dir_.Read("target.ini"));
  EXPECT_TRUE(S_ISLNK(ModeOf("link.ini")));
  // Writing through link.ini changes target.ini in place. The link stays a link, and the target
  // keeps its 0640 mode.
  EXPECT_EQ(S_IFREG | 0640, ModeOf("target.ini"));

  // The backslash before chain.ini is read as a separator, just as "/" is.
  ASSERT_TRUE(plat::ReplaceFileContents((Path("sub") + "\\chain.ini").c_str(), "chained", 7));
  EXPECT_EQ("chained", dir_.Read("target.ini"));
  EXPECT_TRUE(S_ISLNK(ModeOf("sub/chain.ini")) && S_ISLNK(ModeOf("link.ini")));

  ASSERT_TRUE(plat::ReplaceFileContents(Path("dangling.ini").c_str(), "made", 4));
  EXPECT_EQ("made", dir_.Read("made.ini"));
  EXPECT_TRUE(S_ISLNK(ModeOf("dangling.ini")));

  std::vector<plat::FolderEntry> entries;
  ASSERT_TRUE(plat::FindEntries(dir_.path().c_str(), "*.tmp*", &entries));
  // gtest streams the message only when the check fails, so entries[0] is read only when the
  // vector is not empty.
  EXPECT_TRUE(entries.empty()) << entries[0].name;
}

// A write that was cut short (the process killed) leaves its temporary
// file; the next replacement of the same file removes every such file
// beside it, and nothing else.
TEST_F(Files, ReplacingAFileRemovesTheTemporaryFilesOfEarlierWrites) {
  dir_.Write("config.ini", "old");
  dir_.Write("target.ini", "old");
  ASSERT_EQ(0, symlink("target.ini", Path("link.ini").c_str()));
  // Only the base name followed by ".tmp" and one or more digits counts as stale. target.ini.tmp42
  // goes too, because replacing through link.ini writes beside target.ini.
  const char* const stale[] = {"config.ini.tmp12345", "config.ini.tmp1", "target.ini.tmp42"};
  // Each kept name breaks the pattern in some way: no digits, digits followed by a letter, a
  // letter first, another base name, or a longer prefix. link.ini.tmp8 belongs to the link's name,
  // not to the file that is written.
  const char* const kept[] = {"config.ini.tmp", "config.ini.tmp12a", "config.ini.tmpx1", "other.ini.tmp7",
                              "xconfig.ini.tmp7", "link.ini.tmp8"};
  for (const char* name : stale) dir_.Write(name, std::string(4096, 's'));
  for (const char* name : kept) dir_.Write(name, "kept");
  // A folder or a link that matches the pattern is left in place, as the checks at the end show.
  dir_.MakeDir("config.ini.tmp55");  // a folder is no temporary file
  ASSERT_EQ(0, symlink("other.ini.tmp7", Path("config.ini.tmp66").c_str()));

  ASSERT_TRUE(plat::ReplaceFileContents(Path("config.ini").c_str(), "new", 3));
  ASSERT_TRUE(plat::ReplaceFileContents(Path("link.ini").c_str(), "linked", 6));
  EXPECT_EQ("new", dir_.Read("config.ini"));
  EXPECT_EQ("linked", dir_.Read("target.ini"));
  for (const char* name : stale) EXPECT_FALSE(dir_.Exists(name)) << name;
  for (const char* name : kept) EXPECT_EQ("kept", dir_.Read(name)) << name;
  EXPECT_TRUE(S_ISDIR(ModeOf("config.ini.tmp55")));
  EXPECT_TRUE(S_ISLNK(ModeOf("config.ini.tmp66")));
}

TEST_F(Files, CreateFileEmptiesOrReportsThroughTheAssertionBox) {
  dir_.Write("old.txt", "old contents");
  // XR_CreateFile empties a file that already exists rather than appending to it.
  EXPECT_TRUE(XR_CreateFile(Path("old.txt").c_str()));
  EXPECT_EQ("", dir_.Read("old.txt"));

  fakes::RecordingAssertPrompt prompt;
  const std::string bad = Path("no_folder") + "\\f.txt";
  EXPECT_FALSE(XR_CreateFile(bad.c_str()));
  // The failure is reported through exactly one assertion box. Its text names the function and the
  // path as given, with its backslash.
  ASSERT_EQ(1u, prompt.Boxes().size());
  const std::string text = prompt.Boxes()[0].text;
  EXPECT_NE(std::string::npos, text.find("XR_CreateFile: Could not create file " + bad)) << text;
  EXPECT_NE(std::string::npos, text.find("In file : File")) << text;
}

TEST_F(Files, MakeDirsCreatesEachLevelAndNeverMovesTheCurrentFolder) {
  const std::string before = std::filesystem::current_path().string();
  // MakeDirs returns 1 when the whole chain exists afterwards, including when it existed already,
  // and 0 when it refuses.
  EXPECT_EQ(1, MakeDirs("D:\\SoundCaptures\\"));
  EXPECT_TRUE(dir_.Exists("drive_d/SoundCaptures"));
  EXPECT_EQ(1, MakeDirs("D:\\SoundCaptures\\"));  // already there
  // Existing folders are matched without regard to case, so only a and b are new.
  EXPECT_EQ(1, MakeDirs("d:\\soundcaptures\\a\\b"));  // found without regard to case
  EXPECT_TRUE(dir_.Exists("drive_d/SoundCaptures/a/b"));
  // An absolute native path may mix "/" and "\\".
  EXPECT_EQ(1, MakeDirs((Path("abs") + "/x\\y\\").c_str()));
  EXPECT_TRUE(dir_.Exists("abs/x/y"));
  EXPECT_EQ(1, MakeDirs("rel\\one\\"));  // below the current folder
  EXPECT_TRUE(dir_.Exists("rel/one"));

  dir_.Write("drive_d/file", "");
  const std::string name127(127, 'n');
  const std::string name128(128, 'n');
  // A single name of 127 characters is accepted; the entry for 128 characters below is refused.
  EXPECT_EQ(1, MakeDirs(("D:\\" + name127 + "\\").c_str()));
  struct Refused {
    std::string path;
    const char* why;
  };
  // Each entry must fail, and the reason text is printed with the failure.
  const Refused refused[] = {
      {"E:\\SoundCaptures\\", "the drive is missing; its root is never made"},
      {"\\\\qv-no-such-server\\share\\a\\b\\", "the share is missing; server and share are never made"},
      {"D:\\" + name128 + "\\", "a name of 128 characters"},
      {"D:\\file\\sub\\", "a file stands in the way"},
      {"D:\\" + std::string(520, 'p'), "longer than 511 characters"},
      {"D:SoundCaptures", "no root after the drive"},
      {"", "empty"},
  };
  for (const Refused& r : refused) EXPECT_EQ(0, MakeDirs(r.path.c_str())) << r.why;
  // The refusals create nothing: not E:'s missing root, not a folder for the missing server.
  EXPECT_FALSE(dir_.Exists("no_such_drive"));
  EXPECT_FALSE(std::filesystem::exists("/qv-no-such-server"));
  // MakeDirs never changes the process's current folder, whether it succeeds or fails.
  EXPECT_EQ(before, std::filesystem::current_path().string());
}

// A drive without QUORVANE_DRIVE_<L> is a folder of the program's own below
// the user's data folder: whatever first writes to the drive makes it, with
// every missing parent.
TEST_F(Files, DefaultDriveFolderIsMadeWhenFirstNeeded) {
  // XDG_DATA_HOME is copied so that it can be restored at the end. A null value means it was unset
  // and must be unset again.
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::string saved = old != nullptr ? old : "";
  // data/home does not exist yet, so the drive's default folder and all its parents must be
  // created by the call under test.
  setenv("XDG_DATA_HOME", Path("data/home").c_str(), 1);
  const struct {
    char letter;
    const char* made;
    bool (*use)(const std::string& drive);
  } uses[] = {
      {'F', "SoundCaptures", [](const std::string& d) { return MakeDirs((d + "SoundCaptures\\").c_str()) == 1; }},
      {'G', "a.bin",
       [](const std::string& d) { return WriteAndClose("x", 1, plat::OpenFile((d + "a.bin").c_str(), "wb")) == 0; }},
      {'H', "b.bin", [](const std::string& d) { return plat::ReplaceFileContents((d + "b.bin").c_str(), "x", 1); }},
  };
  // Each letter is tested with a different first use: making folders, opening a stream to write,
  // or replacing a whole file. Each must create the missing drive folder itself.
  for (const auto& u : uses) {
    unsetenv((std::string("QUORVANE_DRIVE_") + u.letter).c_str());
    EXPECT_TRUE(u.use(std::string(1, u.letter) + ":\\")) << u.letter;
    EXPECT_TRUE(dir_.Exists(std::string("data/home/Quorvane/") + u.letter + "/" + u.made)) << u.letter;
  }
  if (old != nullptr) setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
}

TEST_F(Files, FolderWrappers) {
  const std::string before = std::filesystem::current_path().string();
  const std::string folder = Path("w");
  // DirExists returns an int, 0 or 1, not a bool.
  EXPECT_EQ(0, DirExists(folder.c_str()));
  EXPECT_TRUE(MakeDir(folder.c_str()));
  // Making a folder that already exists reports false.
  EXPECT_FALSE(MakeDir(folder.c_str()));  // one folder, made once
  EXPECT_EQ(1, DirExists(folder.c_str()));
  // ChangeDir reports false here and the current folder stays where it was.
  EXPECT_FALSE(ChangeDir(folder.c_str()));
  EXPECT_EQ(before, std::filesystem::current_path().string());

  dir_.Write("w/f.txt", "f");
  // RemoveDir returns 0 for a folder that still holds a file. RemoveFile refuses a folder, and it
  // succeeds only once for a file.
  EXPECT_EQ(0, RemoveDir(folder.c_str()));  // not empty
  EXPECT_FALSE(RemoveFile(folder.c_str()));  // a folder is not a file
  EXPECT_TRUE(RemoveFile((folder + "\\f.txt").c_str()));
  EXPECT_FALSE(RemoveFile((folder + "\\f.txt").c_str()));
  EXPECT_EQ(1, RemoveDir(folder.c_str()));
  EXPECT_EQ(0, DirExists(folder.c_str()));

  // The drive calls give 0 and false in this setting.
  EXPECT_EQ(0u, GetDrive());
  EXPECT_FALSE(SetDrive(4));
}

TEST_F(Files, WriteAndCloseReportsWhatHappened) {
  const char block[] = "record";
  // WriteAndClose returns 0 when the block is written and the stream is closed.
  EXPECT_EQ(0, WriteAndClose(block, 6, plat::OpenFile(Path("out.bin").c_str(), "wb")));
  EXPECT_EQ("record", dir_.Read("out.bin"));
  // A stream open for reading only: the data never reach the file.
  EXPECT_EQ(-1, WriteAndClose(block, 6, plat::OpenFile(Path("out.bin").c_str(), "rb")));
  EXPECT_EQ("record", dir_.Read("out.bin"));
  // A null stream gives -1 just like a failed write.
  EXPECT_EQ(-1, WriteAndClose(block, 6, nullptr));
}

}  // namespace
