// The page, gain, recording, port-list and command-output paths, in process
// over the wire: replies byte for byte, hostile bodies, and what each path
// leaves behind.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Exec/exec_string.h"
#include "devices/command_output.h"
#include "motion/motion_recorder.h"
#include "tests/support/raw_http.h"
#include "tests/support/running_server.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/devices/drain_command_output.h"
#include "tests/unit/devices_enum/sysfs_tree.h"
#include "web/http_reply.h"
#include "web/sim_params.h"

using testsupport::BodyOf;
using testsupport::RawGet;
using testsupport::RawRequest;

namespace {

using Gains = std::vector<float>;  // in reply order: AccX, AccY, AccZ, Pitch, Roll, Yaw

// The application's motion record as the web layer sees it; a save keeps a
// copy of the gains at that moment.
class FakeGainStore : public MotionGainStore {
 public:
  float Gain(WebGain gain) override {
    std::lock_guard<std::mutex> hold(lock_);
    return gains_[static_cast<size_t>(gain)];
  }
  void SetGain(WebGain gain, float value) override {
    std::lock_guard<std::mutex> hold(lock_);
    gains_[static_cast<size_t>(gain)] = value;
  }
  void Save() override {
    std::lock_guard<std::mutex> hold(lock_);
    saved_ = gains_;
    ++saves_;
  }
  void Reset(const Gains& gains) {
    std::lock_guard<std::mutex> hold(lock_);
    gains_ = gains;
    saved_.clear();
    saves_ = 0;
  }
  Gains gains() {
    std::lock_guard<std::mutex> hold(lock_);
    return gains_;
  }
  Gains saved() {
    std::lock_guard<std::mutex> hold(lock_);
    return saved_;
  }
  int saves() {
    std::lock_guard<std::mutex> hold(lock_);
    return saves_;
  }

 private:
  std::mutex lock_;
  Gains gains_ = Gains(6, 1.0f);
  Gains saved_;
  int saves_ = 0;
};

// The reply of "/get-sim-params" for these gains, as "%f" writes them.
std::string SimParamsText(const Gains& g) {
  char text[512];
  std::snprintf(text, sizeof text,
                "{\"AccXGain\":%f, \"AccYGain\":%f, \"AccZGain\":%f, \"PitchGain\":%f, \"RollGain\":%f, "
                "\"YawGain\":%f }",
                g[0], g[1], g[2], g[3], g[4], g[5]);
  return text;
}

std::string Base64(const std::string& bytes) {
  std::string text(bytes.size() * 4 / 3 + 8, '\0');
  int32_t n = Base64Encode(bytes.data(), static_cast<uint32_t>(bytes.size()), text.data(),
                           static_cast<uint32_t>(text.size()));
  text.resize(static_cast<size_t>(n));
  return text;
}

class WebPathsTest : public ::testing::Test {
 protected:
  void SetUp() override { SetMotionGainStore(&store_); }
  void TearDown() override { SetMotionGainStore(nullptr); }

  std::string Post(const std::string& path, const std::string& body, const std::string& length,
                   bool half_close = false) {
    std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!length.empty()) head += "Content-Length: " + length + "\r\n";
    return RawRequest(port_, head + "\r\n" + body, half_close);
  }
  std::string PostGains(const std::string& body) {
    return Post("/set-sim-params", body, std::to_string(body.size()));
  }

  FakeGainStore store_;
  testsupport::RunningServer server_;
  int port_ = server_.port();
  const std::string json_ = kJsonReplyHeader;
  const std::string failed_ = json_ + "{\"result\":-1}";
};

TEST_F(WebPathsTest, IndexPageArrivesByteForByteAndIsReadEveryTime) {
  const std::string page("<p>50%25 \0 off\xFF</p>\n", 20);
  server_.base().Write("www/index.html", page);
  EXPECT_EQ(RawGet(port_, "/index.html"), kHtmlReplyHeader + page);
  server_.base().Write("www/index.html", "new");
  EXPECT_EQ(RawGet(port_, "/index.html"), std::string(kHtmlReplyHeader) + "new");
  std::remove(server_.base().File("www/index.html").c_str());
  EXPECT_EQ(RawGet(port_, "/index.html"), kHtmlReplyHeader);
}

TEST_F(WebPathsTest, SetThenGetSimParams) {
  const Gains old(6, 7.0f);
  struct Case {
    const char* name;
    std::string body;
    bool stored;  // false: the gains stay as they were and nothing is saved
    Gains gains;
  } cases[] = {
      {"percent-encoded object", "%7B%22AccXGain%22%3A2.5%7D", true, {2.5f, 0, 0, 0, 0, 0}},
      {"only escape is the last", "{\"AccXGain\":2.5%7D", true, {2.5f, 0, 0, 0, 0, 0}},
      {"every gain", "{\"AccXGain\":1,\"AccYGain\":-2,\"AccZGain\":3.25,\"PitchGain\":4,\"RollGain\":5,"
                     "\"YawGain\":6}", true, {1, -2, 3.25f, 4, 5, 6}},
      {"numeric texts", "{\"AccXGain\":\"1.5\",\"AccYGain\":\" -2e1x\",\"AccZGain\":\"0x10\","
                        "\"PitchGain\":\"abc\",\"YawGain\":\".5\"}", true, {1.5f, -20, 16, 0, 0, 0.5f}},
      {"other types", "{\"AccXGain\":true,\"AccYGain\":false,\"AccZGain\":null,\"PitchGain\":[1],"
                      "\"RollGain\":{},\"YawGain\":2}", true, {0, 0, 0, 0, 0, 2}},
      {"not finite or too large", "{\"AccXGain\":\"nan\",\"AccYGain\":1e39,\"AccZGain\":\"inf\","
                                  "\"PitchGain\":-1e39,\"RollGain\":\"1e999\",\"YawGain\":3}",
       true, {0, 0, 0, 0, 0, 3}},
      {"names are case-sensitive", "{\"accxgain\":9}", true, {0, 0, 0, 0, 0, 0}},
      {"not JSON", "hello", false, {}},
      {"an array", "[1,2,3]", false, {}},
      {"a bare number", "5", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.Reset(old);
    EXPECT_EQ(PostGains(c.body), failed_);
    const Gains expected = c.stored ? c.gains : old;
    EXPECT_EQ(store_.gains(), expected);
    EXPECT_EQ(store_.saves(), c.stored ? 1 : 0);
    EXPECT_EQ(store_.saved(), c.stored ? expected : Gains());
    EXPECT_EQ(RawGet(port_, "/get-sim-params"), json_ + SimParamsText(expected));
  }
}

TEST_F(WebPathsTest, GetSimParamsWritesPlainNumbersForAnyFloat) {
  store_.Reset({1.0f, 0.1f, -3.5f, 123456.0f, 1.0f / 0.0f, 0.0f / 0.0f});
  EXPECT_EQ(BodyOf(RawGet(port_, "/get-sim-params")),
            "{\"AccXGain\":1.000000, \"AccYGain\":0.100000, \"AccZGain\":-3.500000, "
            "\"PitchGain\":123456.000000, \"RollGain\":0.000000, \"YawGain\":0.000000 }");
}

TEST_F(WebPathsTest, BodiesThatCannotBeReadStoreNothing) {
  const Gains old(6, 7.0f);
  const std::string small = "{\"AccXGain\":2}";
  struct Case {
    const char* name;
    std::string length;  // "" sends no Content-Length
    std::string body;
    bool half_close;
  } cases[] = {
      {"no body", "", "", false},
      {"empty body", "0", "", false},
      {"wraps 32 bits to 0", "4294967295", small, true},
      {"wraps 32 bits to 17", "4294967312", small, true},
      {"largest 64-bit", "9223372036854775807", small, true},
      {"one over the cap", "65537", small, true},
      {"ten MiB", "10485760", small, true},
      {"short body", "100", small, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.Reset(old);
    EXPECT_EQ(Post("/set-sim-params", c.body, c.length, c.half_close), failed_);
    EXPECT_EQ(store_.gains(), old);
    EXPECT_EQ(store_.saves(), 0);
  }
  // A chunked body has no declared length and is not read either.
  store_.Reset(old);
  EXPECT_EQ(RawRequest(port_, "POST /set-sim-params HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Transfer-Encoding: chunked\r\n\r\ne\r\n" + small + "\r\n0\r\n\r\n"),
            failed_);
  EXPECT_EQ(store_.saves(), 0);

  // A body of exactly the cap is read whole.
  std::string full = small + std::string(65536 - small.size(), ' ');
  EXPECT_EQ(PostGains(full), failed_);
  EXPECT_EQ(store_.gains(), (Gains{2, 0, 0, 0, 0, 0}));

  // The wrong method reaches no handler.
  EXPECT_EQ(RawGet(port_, "/set-sim-params").rfind("HTTP/1.1 404", 0), 0u);
  EXPECT_EQ(Post("/get-sim-params", "", "0").rfind("HTTP/1.1 404", 0), 0u);
}

TEST_F(WebPathsTest, ConcurrentSetsSaveTheGainsOfOneRequest) {
  constexpr int kPosts = 16;
  std::vector<std::thread> posts;
  for (int k = 1; k <= kPosts; ++k) {
    posts.emplace_back([this, k] {
      std::string body = "{";
      for (uint32_t i = 0; i < kWebGainCount; ++i)
        body += std::string(i ? "," : "") + "\"" + kWebGainNames[i] + "\":" + std::to_string(k);
      PostGains(body + "}");
    });
  }
  for (std::thread& t : posts) t.join();
  EXPECT_EQ(store_.saves(), kPosts);
  const Gains saved = store_.saved();
  ASSERT_EQ(saved.size(), 6u);
  EXPECT_GE(saved[0], 1.0f);
  EXPECT_EQ(saved, Gains(6, saved[0]));
  EXPECT_EQ(store_.gains(), saved);
}

TEST_F(WebPathsTest, CommandOutputComesInChunksOf2048) {
  DrainCommandOutput();
  std::string output;
  for (int i = 0; i < 2500; ++i) output += static_cast<char>(i * 7);
  CommandOutputRing().Write(reinterpret_cast<const uint8_t*>(output.data()), 2500);
  EXPECT_EQ(RawGet(port_, "/get-cmd-out.php"),
            json_ + "{\"len\":2500, \"text\":\"" + Base64(output.substr(0, 2048)) + "\"}");
  EXPECT_EQ(RawGet(port_, "/get-cmd-out.php"),
            json_ + "{\"len\":452, \"text\":\"" + Base64(output.substr(2048)) + "\"}");
  EXPECT_EQ(RawGet(port_, "/get-cmd-out.php"), json_ + "{\"len\":0}");
}

TEST_F(WebPathsTest, RecordingStartAndStop) {
  testsupport::TempDir drive;
  setenv("QUORVANE_DRIVE_D", drive.path().c_str(), 1);
  struct Step {
    const char* path;
    const char* body;
    bool recording;  // afterwards
  } steps[] = {
      {"/stop-recording.php", "{\"result\":0}", false},  // idle: nothing saved
      {"/start-recording.php", "{\"result\":1}", true},
      {"/start-recording.php", "{\"result\":1}", true},  // already recording
      {"/stop-recording.php", "{\"result\":1}", false},
      {"/stop-recording.php", "{\"result\":0}", false},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(RawGet(port_, s.path), json_ + s.body) << s.path;
    EXPECT_EQ(MotionRecorder().Recording(), s.recording) << s.path;
  }
  for (const char* name : kRecorderChannelNames)
    EXPECT_TRUE(drive.Exists(std::string("SoundCaptures/") + name + ".wav")) << name;
  // A folder that cannot be made: the recording's outcome is 0.
  setenv("QUORVANE_DRIVE_D", drive.File("missing").c_str(), 1);
  EXPECT_EQ(RawGet(port_, "/start-recording.php"), json_ + "{\"result\":1}");
  EXPECT_EQ(RawGet(port_, "/stop-recording.php"), json_ + "{\"result\":0}");
  unsetenv("QUORVANE_DRIVE_D");
}

TEST_F(WebPathsTest, SerialPortList) {
  enumtest::SysfsTree tree;
  EXPECT_EQ(RawGet(port_, "/get-serial-ports.php"), json_ + "{\"result\":0,\"serial_ports\":[]}");

  tree.AddSerialPort({.name = "1-1", .vendor = 0x16C0, .product = 0x0483, .release = 0x0280,
                      .serial = "12345", .product_name = "Teensy"},
                     0, "ttyACM0");
  tree.AddSerialPort({.name = "1-2", .vendor = 0x2341, .product = 0x8036, .serial = "S\"2",
                      .product_name = "Odd \"name\" \\ here"},
                     2, "ttyACM1");
  const std::string reply = RawGet(port_, "/get-serial-ports.php");
  const std::string first =
      "{\"result\":0,\"serial_ports\":[{\"comName\":\"ttyACM0\",\"vendorId\":\"0x16c0\","
      "\"productId\":\"0x0483\",\"mi\":\"00\",\"bcdDevice\":\"0x0280\",\"serialNumber\":\"12345\","
      "\"key\":\"12345_ttyACM0\",\"friendlyName\":\"Teensy (ttyACM0)\"},{";
  EXPECT_EQ(reply.substr(0, json_.size() + first.size()), json_ + first);

  const std::string body = BodyOf(reply);
  cJSON* root = cJSON_ParseWithLength(body.data(), body.size());
  ASSERT_NE(root, nullptr) << body;
  const cJSON* second = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "serial_ports"), 1);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(second, "friendlyName")->valuestring,
               "Odd \"name\" \\ here (ttyACM1)");
  EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(second, "key")->valuestring, "S\"2_ttyACM1");
  EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(second, "mi")->valuestring, "02");
  cJSON_Delete(root);
}

TEST_F(WebPathsTest, SerialPortListOfAUsersMachine) {
  enumtest::SysfsTree tree;
  enumtest::AddUsersMachine(tree);
  testsupport::TempDir dev;  // no node can be opened: the list comes from the tree alone
  setenv("QUORVANE_DEV_ROOT", dev.path().c_str(), 1);
  const std::string expected = json_ + enumtest::kUsersMachinePortList;
  EXPECT_EQ(RawGet(port_, "/get-serial-ports.php"), expected);
  EXPECT_EQ(RawGet(port_, "/get-serial-ports.php"), expected);
  unsetenv("QUORVANE_DEV_ROOT");
}

TEST(GetJsonNumber, NullObjectOrMissingMemberIsZero) {
  EXPECT_EQ(GetJsonNumber(nullptr, "AccXGain"), 0.0f);
  cJSON* object = cJSON_Parse("{\"a\":\"-0x1p3\"}");
  EXPECT_EQ(GetJsonNumber(object, "a"), -8.0f);
  EXPECT_EQ(GetJsonNumber(object, "b"), 0.0f);
  cJSON_Delete(object);
}

TEST(GetJsonNumber, TextsReadAsTheCLibraryReadsThem) {
  // One sign at most, before the digits or the "0x"; anything else ends the
  // number where it stands.
  const struct {
    const char* text;
    float value;
  } cases[] = {
      {"--5", 0}, {"+-5", 0}, {"-+5", 0}, {"0x-5", 0}, {"-0x+5", 0}, {"0x", 0}, {"-", 0}, {"", 0},
      {"+5", 5}, {" \t-5x", -5}, {"0x1A", 26}, {"-0X10", -16}, {"5e-1", 0.5f}, {"5e--1", 5}, {"1e", 1},
  };
  for (const auto& c : cases) {
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "g", c.text);
    EXPECT_EQ(GetJsonNumber(object, "g"), c.value) << '"' << c.text << '"';
    cJSON_Delete(object);
  }
}

}  // namespace
