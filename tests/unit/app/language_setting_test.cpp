/*
 * Tests how the application finds the Language value in registry.ini under the user's
 * configuration folder, creating or rewriting it when it is missing or cannot be read, and how a
 * language id maps to a list index.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/application.h"
#include "tests/support/temp_dir.h"

namespace {

// Points the user's configuration folder at a temporary one for the scope.
class ConfigHome {
 public:
  // dir_ is built before this body runs and destroyed after the destructor's body, so the variable
  // never names a folder that is already gone.
  ConfigHome() {
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  }
  void WriteKeyFile(const char* text) const {
    dir_.MakeDir("Pelmora");
    dir_.MakeDir("Pelmora/Quorvane");
    dir_.Write(KeyFile(), text);
  }
  ~ConfigHome() { unsetenv("XDG_CONFIG_HOME"); }
  const testsupport::TempDir& dir() const { return dir_; }
  std::string KeyFile() const { return "Pelmora/Quorvane/registry.ini"; }

 private:
  testsupport::TempDir dir_;
};

TEST(LanguageIndexOfLcid, MapsTheFiveLanguagesAndNothingElse) {
  const struct {
    uint32_t lcid;
    uint32_t index;
  } cases[] = {{1033, 0}, {1036, 1}, {1031, 2}, {1049, 3}, {1045, 4}, {2052, 0}, {0, 0}, {0xFFFFFFFFu, 0}};
  for (const auto& c : cases) EXPECT_EQ(LanguageIndexOfLcid(c.lcid), c.index) << c.lcid;
}

TEST(LoadLanguageSetting, ReadsOrCreatesTheLanguageValue) {
  const struct {
    const char* file;  // key file before the start; null: none
    uint32_t id;
    uint32_t index;
    const char* after;  // key file afterwards
  } cases[] = {
      {nullptr, 1033, 0, "Language=1033\n"},
      {"Language=1036\n", 1036, 1, "Language=1036\n"},
      {"Language=2052\n", 2052, 0, "Language=2052\n"},
      {"language = 0x407\n", 1031, 2, "language = 0x407\n"},
      {"Other=5\nLanguage=French\n", 1033, 0, "Other=5\nLanguage=1033\n"},
      {"Language=99999999999\n", 1033, 0, "Language=1033\n"},
      {"Other=5", 1033, 0, "Other=5\nLanguage=1033\n"},
  };
  // Each case gets a fresh ConfigHome, so it starts with no key file. The hex value 0x407 (1031),
  // written with other case and spacing, is read and the file left as it was. A value that cannot
  // be parsed, or one too large, is replaced in place by 1033 and the other lines are kept. A last
  // line with no newline gets one before the appended value.
  for (const auto& c : cases) {
    ConfigHome home;
    if (c.file != nullptr) home.WriteKeyFile(c.file);
    CApplication app;
    app.LoadLanguageSetting();
    EXPECT_EQ(app.language_value_name, "Language");
    EXPECT_EQ(app.language_id, c.id) << (c.file ? c.file : "(none)");
    EXPECT_EQ(app.default_language_id, 1033u);
    EXPECT_EQ(app.language_index, c.index) << (c.file ? c.file : "(none)");
    EXPECT_EQ(home.dir().Read(home.KeyFile()), c.after);
  }
}

TEST(LoadLanguageSetting, KeyThatCannotBeMadeLeavesEnglish) {
  const char* old_home = std::getenv("HOME");
  // HOME is copied before unsetenv, which may invalidate the pointer that getenv returned.
  const std::string saved = old_home != nullptr ? old_home : "";
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  CApplication app;
  app.LoadLanguageSetting();
  EXPECT_EQ(app.language_id, 1033u);
  EXPECT_EQ(app.language_index, 0u);
  if (old_home != nullptr) setenv("HOME", saved.c_str(), 1);

  // A file where the key's folder should be.
  testsupport::TempDir dir;
  dir.Write("Pelmora", "not a folder");
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  CApplication blocked;
  blocked.LoadLanguageSetting();
  EXPECT_EQ(blocked.language_index, 0u);
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
