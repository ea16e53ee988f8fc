// The widths the Windows program relies on in both its builds (64-bit time,
// 64-bit file offsets), files past 4 GiB through the file layer's size and
// seek calls, and paths past the system's classic limit. Built for both
// widths; run by the 64-bit build.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/file_system.h"
#include "platform/win32/system_path.h"

static_assert(sizeof(std::time_t) == 8, "dates go on past 2038 in both widths");
static_assert(std::is_same_v<decltype(plat::FilePosition(nullptr)), int64_t>, "file positions are 64 bits");
static_assert(std::is_same_v<decltype(&plat::SeekFile), bool (*)(std::FILE*, int64_t, int)>,
              "file offsets are 64 bits");

namespace {

// A folder of the test's own below the system's temporary folder, in the
// program's path form; removed with what is in it.
class LargeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    folder_ = std::string(temp) + "qv-large-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(plat::MakeDirectory(folder_.c_str(), nullptr));
  }
  void TearDown() override {
    for (const auto& path : made_) DeleteFileW(plat::SystemPath(path).c_str());
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) RemoveDirectoryW(plat::SystemPath(*it).c_str());
    RemoveDirectoryW(plat::SystemPath(folder_).c_str());
  }
  std::string File(const std::string& name) {
    made_.push_back(folder_ + "\\" + name);
    return made_.back();
  }
  std::string folder_;
  std::vector<std::string> made_;
  std::vector<std::string> folders_;
};

constexpr int64_t kGiB = 1024ll * 1024 * 1024;

TEST_F(LargeFiles, ASparseFilePastFourGiBReadsBackThroughSizeAndSeek) {
  const std::string path = File("sparse.bin");
  // Only the last bytes are written: the file system keeps the rest as a
  // hole where it can (the system's own sparse files; Linux under Wine).
  HANDLE h = CreateFileW(plat::SystemPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD ignored = 0;
  DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  const int64_t marker_at = 5 * kGiB - 6;
  LARGE_INTEGER at;
  at.QuadPart = marker_at;
  ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "beyond", 6, &written, nullptr));
  ASSERT_EQ(written, 6u);
  // A mark past 2 GiB and one past 4 GiB, where 32-bit positions wrap.
  for (const int64_t mark : {2 * kGiB + 3, 4 * kGiB + 5}) {
    at.QuadPart = mark;
    ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
    ASSERT_TRUE(WriteFile(h, "m", 1, &written, nullptr));
  }
  CloseHandle(h);

  std::FILE* f = plat::OpenFile(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(plat::SeekFile(f, 0, SEEK_END));
  EXPECT_EQ(plat::FilePosition(f), 5 * kGiB);
  ASSERT_TRUE(plat::SeekFile(f, marker_at, SEEK_SET));
  EXPECT_EQ(plat::FilePosition(f), marker_at);
  char got[7] = {};
  ASSERT_EQ(std::fread(got, 1, 6, f), 6u);
  EXPECT_STREQ(got, "beyond");
  // From the end and from the position, both past the 32-bit range.
  ASSERT_TRUE(plat::SeekFile(f, -(kGiB - 5), SEEK_END));
  EXPECT_EQ(plat::FilePosition(f), 4 * kGiB + 5);
  EXPECT_EQ(std::fgetc(f), 'm');
  ASSERT_TRUE(plat::SeekFile(f, -(2 * kGiB + 3), SEEK_CUR));
  EXPECT_EQ(plat::FilePosition(f), 2 * kGiB + 3);
  EXPECT_EQ(std::fgetc(f), 'm');
  EXPECT_EQ(std::fgetc(f), 0);  // the hole reads as zeros
  EXPECT_FALSE(plat::SeekFile(f, -1, SEEK_SET));
  std::fclose(f);
  EXPECT_EQ(plat::FilePosition(nullptr), -1);
  EXPECT_FALSE(plat::SeekFile(nullptr, 0, SEEK_SET));
}

TEST(SystemPaths, OnlyPathsPastTheClassicLimitTakeTheLongForm) {
  const std::wstring long_folder = L"C:\\" + std::wstring(300, L'a');
  const struct {
    std::wstring path;
    std::wstring expected;
  } cases[] = {
      {L"C:\\short\\config.ini", L"C:\\short\\config.ini"},
      {L"config.ini", L"config.ini"},  // relative, below the (short) current folder
      {long_folder + L"\\x.txt", L"\\\\?\\" + long_folder + L"\\x.txt"},
      {long_folder + L"/y/../x.txt", L"\\\\?\\" + long_folder + L"\\x.txt"},  // as the system completes it
      {L"\\\\server\\share\\" + std::wstring(300, L'b'), L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L'b')},
      {L"\\\\?\\" + long_folder, L"\\\\?\\" + long_folder},
      {L"\\\\.\\COM12", L"\\\\.\\COM12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plat::SystemPath(c.path), c.expected) << plat::SystemPath(c.path).size();
    wchar_t buffer[400];
    ASSERT_TRUE(plat::SystemPathInto(c.path.c_str(), buffer, 400));
    EXPECT_EQ(std::wstring(buffer), c.expected);
  }
  // A buffer the result does not fit refuses; one with room takes it.
  const std::wstring path = long_folder + L"\\x.txt";
  const std::wstring expected = L"\\\\?\\" + path;
  wchar_t small[300];
  EXPECT_FALSE(plat::SystemPathInto(path.c_str(), small, 300));
  std::wstring exact(expected.size() + 8 + 1, L'\0');
  EXPECT_TRUE(plat::SystemPathInto(path.c_str(), exact.data(), exact.size()));
}

TEST_F(LargeFiles, FilesAndFoldersPastTheClassicLimitAreMadeWrittenListedAndRemoved) {
  // 4 levels of 100 characters: the full path passes 400 characters.
  std::string folder = folder_;
  for (char level = 'a'; level < 'e'; ++level) {
    folder += "\\" + std::string(100, level);
    ASSERT_TRUE(plat::MakeDirectory(folder.c_str(), nullptr)) << folder.size();
    folders_.push_back(folder);
    EXPECT_TRUE(plat::IsDirectory(folder.c_str()));
  }
  const std::string file = folder + "\\config.ini";
  made_.push_back(file);
  std::FILE* f = plat::OpenFile(file.c_str(), "w");
  ASSERT_NE(f, nullptr) << file.size();
  std::fputs("[Config]\nFLAGS=17\n", f);
  ASSERT_EQ(std::fclose(f), 0);
  EXPECT_EQ(plat::KindOfPath(file.c_str()), plat::PathKind::file);
  std::vector<plat::FolderEntry> entries;
  ASSERT_TRUE(plat::FindEntries(folder.c_str(), "*.ini", &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "config.ini");
  f = plat::OpenFile(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char text[64] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text - 1, f), 20u);
  std::fclose(f);
  EXPECT_STREQ(text, "[Config]\r\nFLAGS=17\r\n");
}

}  // namespace
