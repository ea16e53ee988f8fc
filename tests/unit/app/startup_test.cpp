/*
 * Checks that DeleteMotionLogWhenAsked removes logs/Motion_Log.txt, relative to the current
 * folder, only when bit 0x20 of the flags is set, and that it leaves other logs in place.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include "app/application.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(DeleteMotionLogWhenAsked, OnlyUnderItsFlag) {
  const struct {
    uint32_t flags;
    bool deleted;
  } cases[] = {{0x11, false}, {0x20, true}, {0x31, true}, {0xFFFFFFDF, false}};
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    testsupport::ScopedCurrentDir cwd(dir.path());
    dir.MakeDir("logs");
    dir.Write("logs/Motion_Log.txt", "old run");
    dir.Write("logs/Log.txt", "kept");
    CApplication app;
    app.flags = c.flags;
    DeleteMotionLogWhenAsked(app);
    EXPECT_EQ(!dir.Exists("logs/Motion_Log.txt"), c.deleted) << std::hex << c.flags;
    EXPECT_TRUE(dir.Exists("logs/Log.txt"));
  }
}

}  // namespace
