// The environment overrides, read the same way on every system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/environment.h"
#include "tests/support/environment.h"

namespace {

TEST(Environment, ListenAddressOriginsAndUpdateHostFallBackWhenUnsetOrEmpty) {
  testsupport::UnsetEnv("QUORVANE_LISTEN");
  testsupport::UnsetEnv("QUORVANE_ORIGINS");
  testsupport::UnsetEnv("QUORVANE_UPDATE_HOST");
  EXPECT_EQ(plat::WebListenAddress(), "127.0.0.1:8081");
  EXPECT_TRUE(plat::ExtraAllowedOrigins().empty());
  EXPECT_EQ(plat::UpdateHost("built.in"), "built.in");
  EXPECT_EQ(plat::UpdateHost(nullptr), "");

  testsupport::SetEnv("QUORVANE_LISTEN", "127.0.0.2:9000");
  // Origins are split on commas, spaces and tabs around each entry are trimmed, and empty entries
  // are dropped.
  testsupport::SetEnv("QUORVANE_ORIGINS", " http://a:1 ,,http://b:2\t, ");
  testsupport::SetEnv("QUORVANE_UPDATE_HOST", "updates:8080");
  EXPECT_EQ(plat::WebListenAddress(), "127.0.0.2:9000");
  EXPECT_EQ(plat::ExtraAllowedOrigins(), (std::vector<std::string>{"http://a:1", "http://b:2"}));
  EXPECT_EQ(plat::UpdateHost("built.in"), "updates:8080");
  // The variables are unset at the end so later tests see the defaults.
  testsupport::UnsetEnv("QUORVANE_LISTEN");
  testsupport::UnsetEnv("QUORVANE_ORIGINS");
  testsupport::UnsetEnv("QUORVANE_UPDATE_HOST");
  EXPECT_EQ(plat::WebListenAddress(), "127.0.0.1:8081");
}

// Only two comma-separated decimals, each above zero and within uint32, are taken. Zero, a missing
// half, trailing text and 4294967296 are refused, while 4294967295 is accepted.
TEST(Environment, UploaderDeadlinesNeedTwoNumbersAboveZero) {
  const struct {
    const char* text;
    bool taken;
    uint32_t silence, run;
  } cases[] = {
      {"1500,60000", true, 1500, 60000}, {"0,10", false, 0, 0},       {"10,0", false, 0, 0},
      {"10", false, 0, 0},               {"10,20x", false, 0, 0},     {",20", false, 0, 0},
      {"4294967296,1", false, 0, 0},     {"4294967295,1", true, 4294967295u, 1},
  };
  for (const auto& c : cases) {
    testsupport::SetEnv("QUORVANE_TEST_UPLOADER_DEADLINES", c.text);
    // The 7s show whether a refused value left both outputs untouched.
    uint32_t silence = 7, run = 7;
    EXPECT_EQ(plat::UploaderDeadlinesForTest(&silence, &run), c.taken) << c.text;
    EXPECT_EQ(silence, c.taken ? c.silence : 7u) << c.text;
    EXPECT_EQ(run, c.taken ? c.run : 7u) << c.text;
  }
  // With the variable unset, nothing is taken.
  testsupport::UnsetEnv("QUORVANE_TEST_UPLOADER_DEADLINES");
  uint32_t silence = 7, run = 7;
  EXPECT_FALSE(plat::UploaderDeadlinesForTest(&silence, &run));
}

}  // namespace
