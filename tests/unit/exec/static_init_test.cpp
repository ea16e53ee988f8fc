// Built twice, with the early user's file linked before and after this one:
// what a static object did to the framework state before main survives.
#include <gtest/gtest.h>

#include "Exec/exec_base.h"
#include "Exec/memory.h"

void* EarlyBlock();

TEST(StaticInit, EarlyUseOfTheFrameworkSurvives) {
  ExecBase& base = GetExecBase();
  EXPECT_NE(nullptr, FindName(&base.anchor, "Early"));
  EXPECT_EQ(1u, base.processorCount);
  EXPECT_STREQ("List", base.languages.name);
  FreeMem(EarlyBlock());
}
