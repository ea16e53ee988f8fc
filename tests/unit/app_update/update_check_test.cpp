/*
 * Tests CheckForUpdate end to end. Each test writes the framework's scripts and language table
 * into a temporary folder, points the update host at a loopback HTTP server, and swaps the message
 * box and URL opener for recorders. A table of server scripts then decides which question or
 * notice is shown, which address is opened and whether the message loop was asked to end. Further
 * tests cover an unreachable or unnamed server, a missing language file and a quit request
 * arriving while the question is open. Log lines reach the tests through a shared global filled by
 * the log hook.
 */
#include "app/update_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Exec/exec_base.h"
#include "Exec/language_registry.h"
#include "Exec/message_tables.h"
#include "Exec/resources.h"
#include "Exec/script_reader.h"
#include "app/application.h"
#include "platform/message_box.h"
#include "platform/message_loop.h"
#include "tests/fakes/message_box_recorder.h"
#include "tests/fakes/url_opener_recorder.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/app_update/loopback_server.h"

namespace {

// KeepLine is a free function handed to logHook, so the lines are kept in this global; Start
// clears it and Logged searches it.
std::vector<std::string> g_logged;
void KeepLine(const char* text) { g_logged.push_back(text); }

// A box shown for message 8 must carry kQuestion; a box for any other message must carry kNotice.
constexpr uint32_t kQuestion = plat::kBoxYesNo | plat::kBoxIconQuestion;  // 0x24
constexpr uint32_t kNotice = plat::kBoxOk | plat::kBoxIconWarning;        // 0x30

// Lines end in CRLF. The [SERVER] section and the FW_UPDATE line never change, and the VERSION
// line is written only when a version is given, so Script("", u) has no VERSION key at all, which
// the "no version" rows rely on.
std::string Script(const std::string& version, const std::string& update) {
  std::string text = "[SERVER]\r\nADRESS=10.1.2.3\r\nPORT=4207\r\n[UPDATE]\r\n";
  if (!version.empty()) text += "VERSION=" + version + "\r\n";
  text += "UPDATE=" + update + "\r\nFW_UPDATE=a,b,c,d,e,f\r\n";
  return text;
}

// The framework's scripts and message table in a temporary base folder
// (with the shipped language file unless told otherwise), and an update
// server on loopback that QUORVANE_UPDATE_HOST names.
class UpdateCheck : public ::testing::Test {
 protected:
  // Order matters here. The folder and the current directory must be in place before
  // InitResourceSystem and InitScripts read them, and the language list must be set up before
  // InitLanguages and SetLanguage(0) pick a language. With with_language_file false, Exec.xml is
  // never written.
  void Start(bool with_language_file) {
    plat::InitMessageLoop();
    dir_.MakeDir("System/Resources/Scripts");
    if (with_language_file) {
      std::ifstream in(QV_SHIPPED_LANGUAGE_FILE, std::ios::binary);
      std::stringstream shipped;
      shipped << in.rdbuf();
      dir_.Write("System/Resources/Scripts/Exec.xml", shipped.str());
    }
    cwd_ = std::make_unique<testsupport::ScopedCurrentDir>(dir_.path());
    InitResourceSystem((dir_.path() + "/").c_str());
    InitScripts();
    ExecBase& base = GetExecBase();
    InitList(&base.languages, "Languages", FreeLanguageStrings, 0);
    base.language.current = 0;
    InitLanguages();
    InitUnitTables();
    SetLanguage(0);
    base.logHook = KeepLine;
    g_logged.clear();
    // Sends the update check to the loopback server, unless a test sets this variable to something
    // else.
    testsupport::SetEnv("QUORVANE_UPDATE_HOST", server_.Host().c_str());
  }
  ~UpdateCheck() override {
    testsupport::UnsetEnv("QUORVANE_UPDATE_HOST");
    ReleaseUnitTables();
    ExecBase& base = GetExecBase();
    FreeListNodes(&base.languages, 1);
    base.logHook = nullptr;
    RemoveResourceSystem();
  }
  // One send carries an HTTP/1.0 200 header with Connection: close, followed by the script. The
  // server repeats this reply for every later connection until it is set again.
  void Serve(const std::string& script) { server_.Reply({"HTTP/1.0 200 OK\r\nConnection: close\r\n\r\n" + script}); }
  // Matches by substring, so a test can name just the start of a longer logged message.
  static bool Logged(const std::string& line) {
    for (const std::string& l : g_logged) {
      if (l.find(line) != std::string::npos) return true;
    }
    return false;
  }

  // Declared first, so the server is running and Host() is known before Start reads it, and it is
  // destroyed after every other member.
  testsupport::LoopbackHttpServer server_;
  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::ScopedCurrentDir> cwd_;
  fakes::RecordingMessageBox box_;
  fakes::RecordingUrlOpener opener_;
  CApplication app_;
};

// automatic is passed as CheckForUpdate's third argument, with 1 marking a check at start as the
// case names show. answer is what the recording box returns.
struct Case {
  const char* name;
  std::string version;  // VERSION's values; "" leaves the key out
  std::string update;   // UPDATE's values (an address holds "//", so it is quoted)
  int automatic;
  int answer;
  int message;              // the message shown, 0 for none
  std::string opened;       // the address opened, "" for none
};

TEST_F(UpdateCheck, TheScriptDecidesWhatIsAskedShownAndOpened) {
  Start(true);
  const std::string kUpdate = "p,p,p,p,\"http://127.0.0.1/\",f.zip";
  // By these rows, "0,0,0,35" compares equal to the running version and "0,0,0,36" as newer.
  // "0,35,0,0" is newer because its second value lands at 35 << 16, and "0x80,0,0,0" is still
  // newer. A check at start stays silent when nothing is newer, while a manual check shows a
  // notice. Addresses that are not http, lack a second part or overflow their field show nothing
  // and open nothing.
  const std::vector<Case> cases = {
      {"newer, yes", "0,0,0,36", kUpdate, 0, plat::kAnswerYes, 8, "http://127.0.0.1/f.zip"},
      {"newer at start, yes", "0,0,0,36", kUpdate, 1, plat::kAnswerYes, 8, "http://127.0.0.1/f.zip"},
      {"packed 35 << 16 is newer, no", "0,35,0,0", kUpdate, 1, plat::kAnswerNo, 8, ""},
      {"high byte shifted unsigned", "0x80,0,0,0", kUpdate, 0, plat::kAnswerNo, 8, ""},
      {"same version, manual", "0,0,0,35", kUpdate, 0, plat::kAnswerOk, 9, ""},
      {"same version, at start", "0,0,0,35", kUpdate, 1, plat::kAnswerOk, 0, ""},
      {"no version, manual", "", kUpdate, 0, plat::kAnswerOk, 1, ""},
      {"no version, at start", "", kUpdate, 1, plat::kAnswerOk, 0, ""},
      {"a file address is never offered", "0,0,0,36", "p,p,p,p,\"file:///bin/\",sh", 0, plat::kAnswerYes, 0, ""},
      {"a script address is never offered", "0,0,0,36", "p,p,p,p,javascript:x,y", 0, plat::kAnswerYes, 0, ""},
      {"a local program is never offered", "0,0,0,36", "p,p,p,p,/usr/bin/,xterm", 0, plat::kAnswerYes, 0, ""},
      {"too few values is no address", "0,0,0,36", "p,p,p,p,\"http://127.0.0.1/\"", 0, plat::kAnswerYes, 0, ""},
      {"an address too long for its field", "0,0,0,36", "p,p,p,p,\"http://127.0.0.1/\"," + std::string(120, 'f'), 0,
       plat::kAnswerYes, 0, ""},
  };
  // The fixture lives across the whole loop, so each row resets the recorders and quit_for_update
  // before it runs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(Script(c.version, c.update));
    box_.shown.clear();
    box_.answer = c.answer;
    opener_.opened.clear();
    app_.quit_for_update = 0;
    EXPECT_EQ(0, CheckForUpdate(app_, nullptr, c.automatic));
    if (c.message == 0) {
      EXPECT_TRUE(box_.shown.empty());
    } else {
      ASSERT_EQ(1u, box_.shown.size());
      EXPECT_EQ(GetLangString(c.message), box_.shown[0].text);
      EXPECT_EQ("", box_.shown[0].caption);
      EXPECT_EQ(c.message == 8 ? kQuestion : kNotice, box_.shown[0].type);
    }
    EXPECT_EQ(c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened}, opener_.opened);
    EXPECT_EQ(c.opened.empty() ? 0 : 1, app_.quit_for_update);
    // An accepted update asked the loop to end: that request is used up here.
    EXPECT_EQ(c.opened.empty(), !plat::QuitRequested());
    if (plat::QuitRequested()) {
      // The loop returns the code given with the quit request, which is 0 for an accepted update.
      EXPECT_EQ(0, plat::RunMessageLoop());
    }
  }
  // The request is an absolute-form GET of /qv_servers.ini on the named host, over HTTP/1.0, with
  // one User-Agent header.
  EXPECT_EQ("GET http://" + server_.Host() + "/qv_servers.ini HTTP/1.0\r\nUser-Agent:CustomClient/1.0\r\n\r\n",
            server_.Requests().at(0));
}

// An accepted update at start leaves a quit request pending, so RunMessageLoop returns its code 0.
TEST_F(UpdateCheck, AYesEndsTheMessageLoopWithCodeZero) {
  Start(true);
  Serve(Script("0,0,0,36", "p,p,p,p,\"http://127.0.0.1/\",f.zip"));
  box_.answer = plat::kAnswerYes;
  CheckForUpdate(app_, nullptr, 1);
  ASSERT_EQ(1, app_.quit_for_update);
  EXPECT_EQ(0, plat::RunMessageLoop());
  plat::EndMessageLoop();
}

// The program was asked to end while the question was open (a signal): a
// yes given then opens nothing, and the loop ends with the signal's code.
TEST_F(UpdateCheck, AYesGivenAfterAQuitRequestOpensNothing) {
  Start(true);
  Serve(Script("0,0,0,36", "p,p,p,p,\"http://127.0.0.1/\",f.zip"));
  struct QuitThenYes final : plat::MessageBoxService {
    int Show(const char*, const char*, uint32_t) override {
      plat::QuitMessageLoop(1);
      return plat::kAnswerYes;
    }
  } box;
  plat::SetMessageBoxForTest(&box);
  CheckForUpdate(app_, nullptr, 1);
  // Puts the fixture's recorder back before the checks.
  plat::SetMessageBoxForTest(&box_);
  EXPECT_TRUE(opener_.opened.empty());
  EXPECT_EQ(0, app_.quit_for_update);
  EXPECT_EQ(1, plat::RunMessageLoop());
}

TEST_F(UpdateCheck, AServerThatCannotBeReachedIsReportedOnlyWhenAsked) {
  Start(true);
  // This port was bound and then closed, so a connection to it is refused instead of answered.
  const std::string unreachable = "127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort());
  for (const std::string& host : {unreachable, std::string()}) {
    for (int automatic : {1, 0}) {
      SCOPED_TRACE(host + (automatic ? " at start" : " manual"));
      if (host.empty()) testsupport::UnsetEnv("QUORVANE_UPDATE_HOST");
      else testsupport::SetEnv("QUORVANE_UPDATE_HOST", host.c_str());
      // With the variable unset, a build that names its own server would contact that server, so
      // that case is skipped.
      if (host.empty() && !UpdateServerHost().empty()) GTEST_SKIP() << "this build names an update server";
      box_.shown.clear();
      g_logged.clear();
      CheckForUpdate(app_, nullptr, automatic);
      // The read failure is logged in both modes. Only a manual check also shows the notice for
      // message 1.
      EXPECT_TRUE(Logged("Could not read Online script"));
      if (automatic) {
        EXPECT_TRUE(box_.shown.empty());
      } else {
        ASSERT_EQ(1u, box_.shown.size());
        EXPECT_EQ(GetLangString(1), box_.shown[0].text);
        EXPECT_EQ(kNotice, box_.shown[0].type);
      }
    }
  }
  // Neither host is the loopback server, so the server got no request.
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_TRUE(opener_.opened.empty());
}

// Without Exec.xml, the three versions that would otherwise bring message 8, 9 or 1 show nothing,
// even with a yes ready.
TEST_F(UpdateCheck, WithoutALanguageFileNothingIsShownOrOffered) {
  Start(false);
  box_.answer = plat::kAnswerYes;
  for (const char* version : {"0,0,0,36", "0,0,0,35", ""}) {
    SCOPED_TRACE(version);
    Serve(Script(version, "p,p,p,p,\"http://127.0.0.1/\",f.zip"));
    CheckForUpdate(app_, nullptr, 0);
  }
  EXPECT_TRUE(box_.shown.empty());
  EXPECT_TRUE(opener_.opened.empty());
  EXPECT_EQ(0, app_.quit_for_update);
}

// Per these rows, a box appears only when the text and caption are non-null, the text is at most
// 255 bytes and it is well-formed UTF-8. Otherwise the call returns Cancel. Cut sequences,
// overlong forms and surrogates are refused.
TEST(MessageBoxUtf8, ShowsOnlyTextsThatConvert) {
  fakes::RecordingMessageBox box;
  box.answer = plat::kAnswerYes;
  struct Case {
    const char* text;
    const char* caption;
    int answer;
  };
  const std::string longest(255, 'a');
  const std::string too_long(256, 'a');
  const std::vector<Case> cases = {
      {"Mise \xC3\xA0 jour ?", "", plat::kAnswerYes},
      {longest.c_str(), "", plat::kAnswerYes},
      {nullptr, "", plat::kAnswerCancel},
      {"text", nullptr, plat::kAnswerCancel},
      {too_long.c_str(), "", plat::kAnswerCancel},
      {"cut \xC3", "", plat::kAnswerCancel},
      {"overlong \xC0\xAF", "", plat::kAnswerCancel},
      {"surrogate \xED\xA0\x80", "", plat::kAnswerCancel},
  };
  // Counts the rows that reached the box, so each refused row also checks that nothing was added.
  size_t shown = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    EXPECT_EQ(c.answer, MessageBoxUtf8(nullptr, c.text, c.caption, kQuestion));
    if (c.answer == plat::kAnswerYes) ++shown;
    EXPECT_EQ(shown, box.shown.size());
  }
}

}  // namespace
