// Run without DISPLAY and WAYLAND_DISPLAY and under a time-out: a failure
// check must answer at once when nobody can see a box.
#include <gtest/gtest.h>

#include "Exec/log.h"

TEST(AssertNoDisplay, ReturnsCancelAtOnce) {
  EXPECT_FALSE(AssertBox("Exec\\ExecLib", 1, "FALSE", "no display"));
  FailCheck("Exec\\ExecLib", 2, "no display either");
}
