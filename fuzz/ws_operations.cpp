// The WebSocket operation handler over any frame, with a serial board on a
// pseudo-terminal ("ttyACM0", serial "123"), two HID boards on the fake
// backend (raw HID "S", serial emulation "T") and one game controller: every
// reply is one JSON object that fits its buffer. Consoles and devices opened
// by one input stay open for the next, as they do for the page.
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "devices/consoles.h"
#include "devices/game_devices.h"
#include "devices/hid_access.h"
#include "fuzz/fuzz_support.h"
#include "tests/fakes/fake_game_input.h"
#include "tests/fakes/fake_hid_backend.h"
#include "tests/unit/devices_enum/sysfs_tree.h"
#include "web/ws_operations.h"

using fuzzsupport::Check;

namespace {

struct Devices {
  int master = -1;
  fakes::FakeHidBackend hid;
  fakes::FakeGameInput games;
  enumtest::SysfsTree tree;

  Devices() {
    const std::string& work = fuzzsupport::WorkFolder();
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) fuzzsupport::Fail("no pty");
    fcntl(master, F_SETFL, O_NONBLOCK);
    if (symlink(ttyname(slave), (work + "/dev/ttyACM0").c_str()) != 0) fuzzsupport::Fail("no port link");
    tree.AddHidraw({.name = "1-1", .vendor = 0x16C0, .product = 0x0486, .serial = "S"}, 0, "hidraw0",
                   enumtest::Collection(0xFFAB, 0x0200, 64, 64));
    tree.AddHidraw({.name = "1-2", .vendor = 0x16C0, .product = 0x0487, .serial = "T", .address = 3}, 1,
                   "hidraw1", enumtest::Collection(0xFFC9, 0x0004, 64, 32));
    games.Plug(fakes::MakePad("Pad", 1));
    if (!InitGameDevices(nullptr)) fuzzsupport::Fail("no game devices");
    // Frames that consoles send go nowhere: no client is connected.
    SetConsoleFrameSink([](ConnectionSlot*, const char*, size_t) { return false; });
  }

  // What the boards were given is dropped, so nothing grows from input to
  // input.
  void Drain() {
    char buffer[4096];
    while (read(master, buffer, sizeof buffer) > 0) {
    }
    for (const char* node : {"hidraw0", "hidraw1"}) {
      hid.Node(node).written.clear();
      hid.Node(node).read_timeouts.clear();
      hid.Node(node).features.clear();
    }
  }
};

ConnectionSlot* Client() {
  static char stand_in;
  return reinterpret_cast<ConnectionSlot*>(&stand_in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Devices* devices = new Devices;
  // The frame in a block of exactly its length, as the server hands it over.
  std::unique_ptr<char[]> frame(new char[size]);
  std::memcpy(frame.get(), data, size);
  char reply[kWsReplySize + 1];
  reply[kWsReplySize] = 0x55;
  const uint32_t length = AnswerWsRequest(Client(), size == 0 ? nullptr : frame.get(), size, reply);
  Check(reply[kWsReplySize] == 0x55, "reply ran past its buffer");
  Check(length < kWsReplySize && std::strlen(reply) == length, "reply length");
  cJSON* parsed = cJSON_ParseWithLength(reply, length);
  Check(cJSON_IsObject(parsed), "reply is not one JSON object");
  cJSON_Delete(parsed);
  devices->Drain();
  return 0;
}
