// The three POST paths ("/set-sim-params", "/boot.php", "/upload.php") over
// any body, with the server's connection calls answered here: the handler
// reads at most the body it was given and always answers with the JSON reply
// header and one JSON object. No board, port or uploader is present, and the
// loader's waits take no time.
#include <civetweb.h>
#include <cjson/cJSON.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "devices/command_output.h"
#include "firmware/teensy_loader.h"
#include "fuzz/fuzz_support.h"
#include "tests/fakes/fake_game_input.h"
#include "tests/fakes/fake_hid_backend.h"
#include "web/boot_handler.h"
#include "web/http_reply.h"
#include "web/sim_params.h"
#include "web/upload_handler.h"

using fuzzsupport::Check;

namespace {

// The request the handler is answering.
struct Exchange {
  mg_request_info info{};
  const uint8_t* body = nullptr;
  size_t body_size = 0;
  size_t read = 0;
  std::string reply;
} g_exchange;

class Gains final : public MotionGainStore {
 public:
  float Gain(WebGain gain) override { return gains_[static_cast<int>(gain)]; }
  void SetGain(WebGain gain, float value) override {
    Check(std::isfinite(value), "a gain that is not finite");
    gains_[static_cast<int>(gain)] = value;
  }
  void Save() override {}

 private:
  float gains_[kWebGainCount] = {};
};

uint64_t g_now = 0;
uint64_t NowMicros() { return g_now; }
void Pause(uint32_t ms) { g_now += static_cast<uint64_t>(ms) * 1000; }
const TeensyLoaderClock kClock = {NowMicros, Pause};

mg_connection* Connection() {
  static char stand_in;
  return reinterpret_cast<mg_connection*>(&stand_in);
}

void DrainOutput() {
  uint8_t chunk[kCommandOutputChunk];
  while (CommandOutputCount() != 0 && ReadCommandOutput(chunk) != 0) {
  }
}

}  // namespace

// The server's side of the connection, as the handlers use it.
const mg_request_info* mg_get_request_info(const mg_connection*) { return &g_exchange.info; }

int mg_read(mg_connection*, void* buffer, size_t length) {
  const size_t left = g_exchange.body_size - g_exchange.read;
  const size_t n = std::min(left, length);
  std::memcpy(buffer, g_exchange.body + g_exchange.read, n);
  g_exchange.read += n;
  return static_cast<int>(n);
}

int mg_write(mg_connection*, const void* bytes, size_t length) {
  g_exchange.reply.append(static_cast<const char*>(bytes), length);
  return static_cast<int>(length);
}

int mg_printf(mg_connection*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    g_exchange.reply.append(text.data(), static_cast<size_t>(n));
  }
  va_end(again);
  return n;
}

// Input: one byte choosing the path (and a declared length larger than the
// body, as from a client that stops early), then the body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const bool started = [] {
    fuzzsupport::WorkFolder();
    static Gains gains;
    SetMotionGainStore(&gains);
    static fakes::FakeHidBackend hid;
    static fakes::FakeGameInput games;
    SetTeensyLoaderClockForTest(&kClock);
    return true;
  }();
  (void)started;
  static CSetSimParamsHandler set_sim_params;
  static CBootHandler boot;
  static CUploadHandler upload;

  g_exchange = Exchange{};
  g_exchange.body = data + 1;
  g_exchange.body_size = size - 1;
  g_exchange.info.request_method = "POST";
  g_exchange.info.content_length = static_cast<long long>(size - 1) + ((data[0] & 0x80) ? 1 : 0);
  CivetHandler* handler = data[0] % 3 == 0 ? static_cast<CivetHandler*>(&set_sim_params)
                          : data[0] % 3 == 1 ? static_cast<CivetHandler*>(&boot)
                                             : static_cast<CivetHandler*>(&upload);
  Check(handler->handlePost(nullptr, Connection()), "request not answered");

  const std::string header = kJsonReplyHeader;
  Check(g_exchange.reply.compare(0, header.size(), header) == 0, "reply without its header");
  const std::string body = g_exchange.reply.substr(header.size());
  cJSON* parsed = cJSON_ParseWithLength(body.data(), body.size());
  Check(cJSON_IsObject(parsed), "reply body is not one JSON object");
  cJSON_Delete(parsed);
  DrainOutput();
  return 0;
}
