// The resource layer with the Script type: probe, load paths, sharing and
// use counts, handler registration, creation that never empties a file, and
// the resource file streams.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Exec/directory_walk.h"
#include "Exec/exec_base.h"
#include "Exec/resource_files.h"
#include "tests/unit/exec_scripts/script_fixture.h"

namespace {

using Resources = ScriptLayer;

TEST_F(Resources, ProbeFindsOnlyAFile) {
  EXPECT_EQ(nullptr, ProbeResource(ScriptsList(), "config.ini"));
  dir_.MakeDir("config.ini");
  EXPECT_EQ(nullptr, ProbeResource(ScriptsList(), "config.ini"));  // a folder is no file
  EXPECT_FALSE(dir_.Exists("config.ini/config.ini"));
  dir_.Write("settings.ini", "");
  EXPECT_NE(nullptr, ProbeResource(ScriptsList(), "settings"));
}

TEST_F(Resources, LoadPaths) {
  dir_.Write("settings.ini", "A=1");
  dir_.MakeDir("c");
  dir_.MakeDir("c/data");
  dir_.Write("c/data/x.ini", "B=2");
  setenv("QUORVANE_DRIVE_C", dir_.File("c").c_str(), 1);
  struct {
    std::string name;
    std::string path;
  } cases[] = {{"settings", "settings.ini"},
               {"C:\\data\\x.ini", "C:\\data\\x.ini"},
               {dir_.File("settings.ini"), dir_.File("settings.ini")}};
  for (const auto& c : cases) {
    Script* script = static_cast<Script*>(LoadResource(ScriptsList(), c.name.c_str()));
    ASSERT_NE(nullptr, script) << c.name;
    EXPECT_EQ(c.path, script->fileName.text);
    EXPECT_STREQ(c.name == "settings" ? "settings" : (c.name[0] == 'C' ? "x" : "settings"), script->name);
    EXPECT_EQ(1, RemoveResource(script));
  }
  unsetenv("QUORVANE_DRIVE_C");
  EXPECT_EQ(nullptr, LoadResource(ScriptsList(), "missing"));
}

TEST_F(Resources, SharedOpenCountsUses) {
  dir_.Write("a.ini", "A=1");
  Script* first = static_cast<Script*>(GenericOpen(ScriptsList(), "a", kResOwnName | kResShare, kResLoad));
  ASSERT_NE(nullptr, first);
  Script* second = static_cast<Script*>(GenericOpen(ScriptsList(), "a", kResOwnName | kResShare, kResLoad));
  EXPECT_EQ(first, second);
  EXPECT_EQ(2u, first->useCount);
  EXPECT_EQ(1, RemoveResource(first));
  EXPECT_EQ(1u, first->useCount);
  EXPECT_EQ(1, RemoveResource(second));
  EXPECT_TRUE(IsListEmpty(ScriptsList()));
}

// Only the same path, letter case included, shares a text: "A.ini" and
// "a.ini" are two files.
TEST_F(Resources, ScriptsOfOtherPathsKeepTheirOwnText) {
  dir_.MakeDir("a");
  dir_.MakeDir("b");
  dir_.Write("a/config.ini", "A");
  dir_.Write("b/config.ini", "B");
  dir_.Write("a/Config.ini", "C");
  Script* a = OpenScript("a\\config.ini", nullptr, 0);
  Script* b = OpenScript("b\\config.ini", nullptr, 0);
  Script* upper = OpenScript("a\\Config.ini", nullptr, 0);
  Script* again = OpenScript("a\\config.ini", nullptr, 0);  // the same file shares the text
  ASSERT_TRUE(a && b && upper && again);
  EXPECT_EQ("A", std::string(a->start, a->end));
  EXPECT_EQ("B", std::string(b->start, b->end));
  EXPECT_EQ("C", std::string(upper->start, upper->end));
  EXPECT_EQ(a->start, again->start);
  RemoveResource(a);
  EXPECT_EQ("A", std::string(again->start, again->end));
  RemoveResource(b);
  RemoveResource(upper);
  RemoveResource(again);
}

TEST_F(Resources, HandlerRegistration) {
  ResourceHandler* scripts = HandlerOfType(kResourceScript);
  ASSERT_NE(nullptr, scripts);
  ResourceHandlerDesc same{kResourceScript, 2, 0x5B53435D, 0, ScriptDispatch, nullptr, "Scripts", "", ".ini", 0};
  EXPECT_EQ(scripts, NewResourceHandler(&same));
  EXPECT_EQ(2u, scripts->useCount);
  ResourceHandlerDesc other = same;
  other.name = "Other";
  EXPECT_EQ(nullptr, NewResourceHandler(&other));
  EXPECT_NE(std::string::npos,
            LastBox().find("NewResourceHandler: Fatal error, resource type already used, handler Other,type 277"));
  other.type = 0x100;
  other.name = "Scripts";
  EXPECT_EQ(nullptr, NewResourceHandler(&other));
  EXPECT_NE(std::string::npos, LastBox().find("NewResourceHandler: Handler type conflict handler Scripts,type 256"));

  List fonts;
  InitList(&fonts, "Fonts", nullptr, 0x100);
  EXPECT_EQ(nullptr, GenericOpen(&fonts, "f", 0, kResLoad));
  EXPECT_NE(std::string::npos, LastBox().find("Resource GenericOpen Error: Resource handler not installed for object f"));
  List outside;
  InitList(&outside, "Outside", nullptr, 0x200);
  EXPECT_EQ(nullptr, GenericOpen(&outside, "f", 0, kResLoad));
  EXPECT_EQ(0, RemoveResource(nullptr));
  EXPECT_NE(std::string::npos, LastBox().find("RemoveResource: Null pointer"));
}

// Making "config.ini" anew never empties an existing one (a file that could
// not be loaded keeps its bytes); a file that cannot be made is reported as
// the file layer reports it, then as a resource that cannot be made.
TEST_F(Resources, NewConfigNeverEmptiesAFile) {
  Script* made = static_cast<Script*>(NewConfigResource(ScriptsList()));
  ASSERT_NE(nullptr, made);
  EXPECT_TRUE(dir_.Exists("config.ini"));
  EXPECT_STREQ("config", made->name);
  EXPECT_EQ(made->start, made->end);
  RemoveResource(made);
  dir_.Write("config.ini", "[Other]\r\nX=1\r\n");
  EXPECT_EQ(nullptr, NewConfigResource(ScriptsList()));
  EXPECT_EQ("[Other]\r\nX=1\r\n", dir_.Read("config.ini"));
  auto boxes = prompt_.Boxes();
  ASSERT_EQ(2u, boxes.size());
  EXPECT_NE(std::string::npos, boxes[0].text.find("XR_CreateFile: Could not create file config.ini")) << boxes[0].text;
  EXPECT_NE(std::string::npos, boxes[0].text.find("In file : File")) << boxes[0].text;
  EXPECT_NE(std::string::npos, boxes[1].text.find("Resource Scripts : Could not create resource config.ini"));
}

// A "config.ini" that is a link to a file that does not exist yet is made:
// the link stays and its target is created. A link into a folder that does
// not exist cannot be made, and is reported as any file that cannot be.
TEST_F(Resources, NewConfigCreatesTheTargetOfADanglingLink) {
  ASSERT_EQ(0, symlink("settings/real.ini", dir_.File("config.ini").c_str()));
  dir_.MakeDir("settings");
  Script* made = static_cast<Script*>(NewConfigResource(ScriptsList()));
  ASSERT_NE(nullptr, made);
  RemoveResource(made);
  EXPECT_TRUE(prompt_.Boxes().empty()) << LastBox();
  EXPECT_TRUE(dir_.Exists("settings/real.ini"));
  struct stat st;
  ASSERT_EQ(0, lstat(dir_.File("config.ini").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  ASSERT_EQ(0, unlink(dir_.File("config.ini").c_str()));
  ASSERT_EQ(0, symlink("nowhere/real.ini", dir_.File("config.ini").c_str()));
  EXPECT_EQ(nullptr, NewConfigResource(ScriptsList()));
  auto boxes = prompt_.Boxes();
  ASSERT_EQ(2u, boxes.size());
  EXPECT_NE(std::string::npos, boxes[0].text.find("XR_CreateFile: Could not create file config.ini")) << boxes[0].text;
}

TEST_F(Resources, ScriptsLeftOpenAreFreedWithTheLayer) {
  const char text[] = "A=1";
  ASSERT_NE(nullptr, OpenScript("left", text, 3));
  RemoveResourceSystem();  // reports and frees it (the sanitizer sees no leak)
  InitResourceSystem((dir_.path() + "\\").c_str());
  InitScripts();
  EXPECT_TRUE(IsListEmpty(ScriptsList()));
}

TEST_F(Resources, FileStreams) {
  ResourceFileStream* out = OpenResourceFile("data.bin", "WH");
  ASSERT_NE(nullptr, out);
  out->resourceType = kResourceScript;
  out->size = 3;
  EXPECT_EQ(12u, WriteHeader(out));
  EXPECT_EQ(3u, WriteStruct(out, "abc", 3));
  EXPECT_TRUE(CloseResourceFile(out));
  EXPECT_EQ(std::string("]CS[\x15\x01\x02\x00\x03\x00\x00\x00" "abc", 15), dir_.Read("data.bin"));

  // Read with a header, from memory or through stdio, the data follow it.
  for (const char* mode : {"ch", "chp"}) {
    ResourceFileStream* in = OpenResourceFile("data.bin", mode);
    ASSERT_NE(nullptr, in) << mode;
    EXPECT_EQ(3u, in->header.size) << mode;
    char bytes[20] = {};
    EXPECT_EQ(3u, ReadStruct(in, bytes, 10)) << mode;
    EXPECT_EQ("abc", std::string(bytes)) << mode;
    EXPECT_TRUE(CloseResourceFile(in));
  }

  // A header written after the data records the size written so far, on a
  // stdio stream as on a memory stream.
  for (const char* mode : {"WH", "WHP"}) {
    ResourceFileStream* late = OpenResourceFile("late.bin", mode);
    ASSERT_NE(nullptr, late) << mode;
    late->resourceType = kResourceScript;
    late->position = 12;
    EXPECT_EQ(5u, WriteStruct(late, "hello", 5));
    late->position = 0;
    EXPECT_EQ(12u, WriteHeader(late));
    EXPECT_TRUE(CloseResourceFile(late));
    EXPECT_EQ(std::string("]CS[\x15\x01\x02\x00\x11\x00\x00\x00" "hello", 17), dir_.Read("late.bin")) << mode;
  }

  dir_.Write("bad.bin", std::string("XXXX\x15\x01\x02\x00\x00\x00\x00\x00", 12));
  EXPECT_EQ(nullptr, OpenResourceFile("bad.bin", "CHP"));
  EXPECT_EQ(6u, GetExecBase().resourceError);
  EXPECT_EQ(nullptr, OpenResourceFile("missing.bin", "P"));
  EXPECT_EQ(1u, GetExecBase().resourceError);

  ResourceFileHeader header{0x5B53435D, kResourceScript, 3, 0};
  EXPECT_EQ(8, CheckHeader(&header));
  header.type = 0x99;
  EXPECT_EQ(9, CheckHeader(&header));
  header.type = 0x100;
  EXPECT_EQ(10, CheckHeader(&header));

  EXPECT_TRUE(DuplicateFile("data.bin", "copy.bin"));
  EXPECT_EQ(dir_.Read("data.bin"), dir_.Read("copy.bin"));
  dir_.MakeDir("folder");
  EXPECT_FALSE(DuplicateFile("data.bin", "folder"));
}

}  // namespace
