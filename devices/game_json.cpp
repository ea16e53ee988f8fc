#include "devices/game_json.h"

#include <cinttypes>
#include <cstring>

#include "Exec/exec_string.h"
#include "Exec/json_text.h"
#include "devices/game_devices.h"

namespace {

constexpr uint32_t kNameRoom = 256;  // room of the percent-encoded name, NUL included

// The end of the last whole UTF-8 character within the first `limit` bytes.
uint32_t WholeCharacters(const char* text, uint32_t length, uint32_t limit) {
  const uint8_t* in = reinterpret_cast<const uint8_t*>(text);
  uint32_t i = 0;
  while (i < length) {
    uint32_t size = Utf8SequenceLength(in + i, length - i);
    if (size == 0) size = 1;
    if (i + size > limit) break;
    i += size;
  }
  return i;
}

bool AppendName(JsonBuilder& out, const GameDevice* device) {
  const char* name = device->name != nullptr ? device->name : "";
  // The controllers' names come as UTF-8 already; a stray byte that is not
  // is taken as Latin-1, so the page always gets decodable UTF-8.
  char mended[kNameRoom];
  uint32_t length = MendUtf8(mended, sizeof mended, name, static_cast<uint32_t>(strnlen(name, kNameRoom)));
  char encoded[kNameRoom];
  uint32_t taken = static_cast<uint32_t>(UrlEncode(encoded, sizeof encoded, mended, length, false));
  // A name too long for the room is cut before a whole character, never
  // inside one, so that the page can still decode it.
  uint32_t whole = WholeCharacters(mended, length, taken);
  if (whole != taken) UrlEncode(encoded, sizeof encoded, mended, whole, false);
  return out.Append("\"Name\":\"") && out.Append(encoded) && out.Append("\"");
}

// The device at position `index` of the list, NULL past the end.
GameDevice* DeviceAt(uint32_t index) {
  for (Node* n = FirstNode(&g_gameDevices); n->successor != nullptr; n = n->successor) {
    if (index-- == 0) return static_cast<GameDevice*>(n);
  }
  return nullptr;
}

// One device of the list, whole: false when it does not fit.
bool AppendListedDevice(JsonBuilder& out, const GameDevice* d, bool first) {
  const plat::GameInputGuid& g = d->guid;
  if (!(out.Append(first ? "{" : ",{") && AppendName(out, d) &&
        out.Format(",\"guid\":\"%" PRIx32 "-%x-%x-%x%x%x%x%x%x%x%x\"", g.data1, static_cast<unsigned>(g.data2),
                   static_cast<unsigned>(g.data3), g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                   g.data4[5], g.data4[6], g.data4[7]) &&
        out.Append(",\"axes\":[")))
    return false;
  for (uint32_t a = 0; a < d->axisCount && a < d->capacity; a++) {
    if (!(out.Append(a == 0 ? "{\"name\":" : ",{\"name\":") && out.AppendString(d->controls[a].name) &&
          out.Append("}")))
      return false;
  }
  return out.Format("],\"NbButtons\":\"%" PRIu32 "\",\"NbPOV\":\"%" PRIu32 "\"}", d->buttonCount, d->povCount);
}

}  // namespace

void AppendDeviceNameJson(GameDevice* device, char* reply) {
  JsonBuilder out(reply, kGameJsonReplySize, kGameJsonReplyTail);
  uint32_t mark = out.Mark();
  if (!AppendName(out, device)) out.Rollback(mark);
}

bool GameDevicesJson(char* reply) {
  static const char kClose[] = "]},";
  JsonBuilder out(reply, kGameJsonReplySize, kGameJsonReplyTail + sizeof kClose - 1);
  const uint32_t start = out.Mark();
  bool open = out.Append("\"game_devices\":{\"changed\":0");

  ObtainSemaphore(&g_gameDeviceSemaphore);
  open = open && out.Append(",\"devices\":[");
  // Whether the number of devices changed is not reported: "changed" stays 0.
  RefreshGameDevices();
  bool first = true;
  for (Node* n = FirstNode(&g_gameDevices); open && n->successor != nullptr; n = n->successor) {
    uint32_t mark = out.Mark();
    if (!AppendListedDevice(out, static_cast<GameDevice*>(n), first)) {
      out.Rollback(mark);  // the list ends at its last whole device
      break;
    }
    first = false;
  }
  ReleaseSemaphore(&g_gameDeviceSemaphore);

  out.SetReserve(kGameJsonReplyTail);
  if (!open || !out.Append(kClose)) out.Rollback(start);
  return true;
}

bool GameDeviceStateJson(uint32_t index, char* reply) {
  static const char kClose[] = "},";
  JsonBuilder out(reply, kGameJsonReplySize, kGameJsonReplyTail + sizeof kClose - 1);
  const uint32_t start = out.Mark();
  bool open = out.Append("\"state\":{");

  // No refresh may change the list while the state is written; the busy word
  // and the semaphore are given back on every path below.
  g_gameDevices.busy.store(1);
  ObtainSemaphore(&g_gameDeviceSemaphore);
  GameDevice* d = open ? DeviceAt(index) : nullptr;
  if (d != nullptr) {
    uint32_t mark = out.Mark();
    // The button words print as signed 32-bit numbers: button 31 down makes
    // the first one negative.
    bool whole = AppendName(out, d) &&
                 out.Format(",\"buttons\":[%" PRId32 ",%" PRId32 ",%" PRId32 ",%" PRId32 "]",
                            static_cast<int32_t>(d->buttons[0]), static_cast<int32_t>(d->buttons[1]),
                            static_cast<int32_t>(d->buttons[2]), static_cast<int32_t>(d->buttons[3])) &&
                 out.Format(",\"pov\":[%d,%d,%d,%d]", d->pov[0], d->pov[1], d->pov[2], d->pov[3]);
    // The axis values stop at the last one that fits with the closing "]".
    out.SetReserve(out.Reserve() + 1);
    whole = whole && out.Append(",\"axes\":[");
    for (uint32_t a = 0; whole && a < d->axisCount && a < d->capacity; a++) {
      if (!out.Format(a == 0 ? "%" PRId32 : ",%" PRId32, d->controls[a].value)) break;
    }
    out.SetReserve(out.Reserve() - 1);
    if (!whole || !out.Append("]")) out.Rollback(mark);
  }
  ReleaseSemaphore(&g_gameDeviceSemaphore);

  out.SetReserve(kGameJsonReplyTail);
  if (!open || !out.Append(kClose)) out.Rollback(start);
  g_gameDevices.busy.store(0);
  return true;
}
