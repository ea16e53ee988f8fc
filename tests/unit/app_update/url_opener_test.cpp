/*
 * Tests plat::OpenUrl and plat::IsOpenableUrl against a fake xdg-open placed first on PATH. A web
 * address must reach the fake unchanged as its one argument, and every other input, including
 * null, must be refused with no process started.
 */
#include "platform/url_opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// A fake "xdg-open" first on PATH that appends each argument it gets, one a
// line, to a record file.
class FakeXdgOpen {
 public:
  FakeXdgOpen() {
    // Each argument goes on its own line into record.part. The closing mv makes record appear only
    // after every argument is written, so WaitForRecord never reads half a record.
    dir_.Write("xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + dir_.File("record") +
                               ".part\"; done\nmv \"" + dir_.File("record") + ".part\" \"" + dir_.File("record") +
                               "\"\n");
    chmod(dir_.File("xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    old_path_ = path != nullptr ? path : "";
    setenv("PATH", (dir_.path() + ":" + old_path_).c_str(), 1);
  }
  ~FakeXdgOpen() { setenv("PATH", old_path_.c_str(), 1); }

  // The record, once the fake has written it (generous bound).
  std::string WaitForRecord() const {
    // Polls up to 3000 times at 10 ms, about 30 s, and returns "" if nothing appears.
    for (int i = 0; i < 3000 && !dir_.Exists("record"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return dir_.Exists("record") ? dir_.Read("record") : "";
  }
  // The partial file also counts, so a fake that started but has not finished is still seen.
  bool Called() const { return dir_.Exists("record") || dir_.Exists("record.part"); }

 private:
  testsupport::TempDir dir_;
  std::string old_path_;
};

TEST(UrlOpener, AWebAddressGoesToXdgOpenAsItsOneArgument) {
  FakeXdgOpen fake;
  // The upper-case scheme, & and $(x) come back literally, which shows that no shell expanded the
  // address.
  ASSERT_TRUE(plat::OpenUrl("HTTPS://example.invalid/f.zip?a=1&b=$(x)"));
  EXPECT_EQ("HTTPS://example.invalid/f.zip?a=1&b=$(x)\n", fake.WaitForRecord());
}

TEST(UrlOpener, AnythingButAWebAddressIsRefusedWithoutStartingAnything) {
  FakeXdgOpen fake;
  const std::string too_long = "http://h/" + std::string(plat::kMaxUrlLength, 'a');
  for (const char* url : {"file:///bin/sh", "/usr/bin/xterm", "javascript:x", "-h", "http://", "http://a b",
                          "http://a\nb", "http://\xC3\xA9", "ftp://h/f", "", too_long.c_str()}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(plat::IsOpenableUrl(url));
    EXPECT_FALSE(plat::OpenUrl(url));
  }
  EXPECT_FALSE(plat::OpenUrl(nullptr));
  // Give a wrongly started child time to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fake.Called());
}

}  // namespace
