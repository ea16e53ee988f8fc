/*
 * Keeps the list of game controllers that the platform game-input service reports, as named
 * records of control entries, buttons and pov codes. A refresh claims the registry by clearing its
 * enabled flag, marks every record unseen and enumerates force-feedback devices, then the others.
 * It creates and acquires each new one, clears the mark on each one found by guid, and removes the
 * records still marked, all under the semaphore "GameDevice". While enabled is cleared, polls and
 * reacquisitions stand still. PollGameDevice copies a device's state into its record, reacquiring
 * the device after lost input. Readers learn of list changes through a shared counter.
 */
#include "devices/game_devices.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Exec/exec_base.h"
#include "Exec/exec_string.h"
#include "Exec/json_text.h"
#include "Exec/log.h"
#include "Exec/memory.h"
#include "devices/recording_state.h"

GameDeviceRegistry g_gameDevices;
Semaphore g_gameDeviceSemaphore;

namespace {

// The semaphore exists before the program starts its framework (so without
// the instance prefix) and is deleted at process exit.
void DeleteGameDeviceSemaphore() { DeleteSemaphore(&g_gameDeviceSemaphore); }
// The comma expression runs at static initialisation: it creates the semaphore and registers its
// deletion at exit; the flag only forces it to run.
[[maybe_unused]] const bool g_semaphoreCreated =
    (InitSemaphore(&g_gameDeviceSemaphore, "GameDevice"), std::atexit(DeleteGameDeviceSemaphore), true);

// A device that keeps reporting lost input although it can be acquired again
// is given up for this poll after this many attempts.
constexpr int kMaxReacquisitions = 10;

constexpr uint32_t kNameRoom = 256;

GameDevice* FirstDevice() { return static_cast<GameDevice*>(FirstNode(&g_gameDevices)); }
GameDevice* NextDevice(GameDevice* d) { return static_cast<GameDevice*>(d->successor); }
bool IsDevice(const GameDevice* d) { return d->successor != nullptr; }

// Length of `text` cut to at most `room` bytes without splitting a UTF-8
// sequence.
size_t CutLength(const char* text, size_t room) { return Utf8FitLength(text, std::strlen(text), room); }

// The longest product name taken, so that its UTF-8 form (at most twice as
// long) fits the record's 16-bit name size.
constexpr size_t kLongestProductName = 0x7FFE;

// The product name as UTF-8. A name that is not (a controller named in
// Latin-1) has each byte outside a well-formed sequence read as Latin-1, as
// the lists show it and as a UTF-16 settings file stores it: a name is
// listed, matched and stored in this one form.
std::string Utf8ProductName(const char* product) {
  const size_t length = strnlen(product, kLongestProductName);
  // A byte outside a well-formed sequence becomes at most two UTF-8 bytes, so twice the length
  // plus a terminator always fits; resize then keeps only what MendUtf8 wrote.
  std::string name(length * 2 + 1, '\0');
  name.resize(MendUtf8(name.data(), static_cast<uint32_t>(name.size()), product, static_cast<uint32_t>(length)));
  return name;
}

// The record's name: the product name, or the first free "name(k)" from
// k = 2 when a device of that name is listed already.
bool NameDevice(GameDevice* d, const char* given) {
  const std::string utf8 = Utf8ProductName(given);
  const char* product = utf8.c_str();
  char text[kNameRoom];
  const char* chosen = product;
  // Before InitGameDevices marks the list ready, the name is taken as given, without a search.
  if (g_gameDevices.ready.load() != 0 && FindName(&g_gameDevices, product) != nullptr) {
    chosen = text;
    uint32_t listed = CountNodes(&g_gameDevices);
    // A listed "name(k)" for k from 2 upward is tried until one is free. With "Pad" and "Pad(2)"
    // listed, listed is 2, k=2 is taken and k=3 gives "Pad(3)".
    for (unsigned long k = 2; k <= listed + 2; k++) {
      char suffix[24];
      int suffix_length = std::snprintf(suffix, sizeof suffix, "(%lu)", k);
      // The product is cut so that it and the suffix fit 255 bytes, keeping whole UTF-8 sequences.
      size_t keep = CutLength(product, kNameRoom - 1 - static_cast<size_t>(suffix_length));
      std::snprintf(text, sizeof text, "%.*s%s", static_cast<int>(keep), product, suffix);
      if (FindName(&g_gameDevices, text) == nullptr) break;
    }
  }
  size_t size = std::strlen(chosen) + 1;
  // nameSize is 16 bits, so the stored text is capped at 65,534 bytes plus the terminator.
  if (size > 0xFFFF) size = 0xFFFF;
  char* name = static_cast<char*>(AllocMem(0, static_cast<uint32_t>(size)));
  if (name == nullptr) return false;
  std::memcpy(name, chosen, size - 1);
  name[size - 1] = '\0';
  d->name = name;
  d->nameSize = static_cast<uint16_t>(size);
  return true;
}

void FreeDeviceParts(GameDevice* d) {
  FreeMem(d->controls);
  d->controls = nullptr;
  d->capacity = 0;
  d->axisCount = 0;
  FreeMem(const_cast<char*>(d->name));
  d->name = nullptr;
  d->nameSize = 0;
}

// A zeroed, named record with its functions and 12 centred control entries,
// appended to the list; NULL when memory runs out.
GameDevice* NewGameDevice(const char* product) {
  auto* d = static_cast<GameDevice*>(AllocMemClear(sizeof(GameDevice)));
  if (d == nullptr) return nullptr;
  d->controls = static_cast<GameDeviceControl*>(AllocMemClear(kGameDeviceControls * sizeof(GameDeviceControl)));
  // On either failure the partial record is freed before it is ever listed.
  if (d->controls == nullptr || !NameDevice(d, product)) {
    FreeDeviceParts(d);
    FreeMem(d);
    return nullptr;
  }
  d->type = kGameDeviceElementKind;
  d->command = GameDeviceCommand;
  d->poll = PollGameDevice;
  d->capacity = kGameDeviceControls;
  // All 12 entries start centred with scale 1, including those that no axis fills.
  for (uint32_t i = 0; i < kGameDeviceControls; i++) {
    d->controls[i].value = kGameAxisCentre;
    d->controls[i].scale = 1.0f;
  }
  AddTail(&g_gameDevices, d);
  return d;
}

void AddGameDeviceAxis(GameDevice* d, const plat::GameInputAxis& axis) {
  // Axes beyond the 12 entries are dropped.
  if (d->axisCount >= kGameDeviceControls) return;
  GameDeviceControl& c = d->controls[d->axisCount++];
  c.usage = axis.usage;
  std::snprintf(c.name, sizeof c.name, "%.*s", static_cast<int>(CutLength(axis.name.c_str(), sizeof c.name - 1)),
                axis.name.c_str());
}

void SortAxes(GameDevice* d) {
  // An exchange sort into ascending usage; with at most 12 entries it stays cheap.
  for (uint32_t i = 0; i + 1 < d->axisCount; i++) {
    for (uint32_t j = i + 1; j < d->axisCount; j++) {
      if (d->controls[j].usage < d->controls[i].usage) {
        GameDeviceControl t = d->controls[i];
        d->controls[i] = d->controls[j];
        d->controls[j] = t;
      }
    }
  }
}

// FreeGameDevice releases the input and frees the name and the controls before the node is
// unlinked and freed.
void RemoveDevice(GameDevice* d) {
  FreeGameDevice(d);
  Remove(d);
  FreeMem(d);
}

GameDevice* CreateGameDevice(const plat::GameInputInstance& instance) {
  // The unique_ptr deletes the platform device on each early return, until ownership passes to the
  // input record.
  std::unique_ptr<plat::GameInputDevice> device = g_gameDevices.service->CreateDevice(instance.guid);
  if (device == nullptr) return nullptr;
  GameDevice* d = NewGameDevice(instance.product_name.c_str());
  if (d == nullptr) return nullptr;
  auto* input = static_cast<GameDeviceInput*>(AllocMemClear(sizeof(GameDeviceInput)));
  if (input == nullptr) {
    RemoveDevice(d);
    return nullptr;
  }
  input->guid = instance.guid;
  d->guid = instance.guid;
  input->device = device.release();
  input->owner = d;
  d->input = input;
  // The record is fresh: command 0 does nothing and command 1 clears the effects count.
  GameDeviceCommand(d, 0);
  GameDeviceCommand(d, 1);
  Log(3, "Creating device : %s", d->name);
  // Axes are taken in the service's order and sorted afterwards, so the control order follows
  // usage.
  for (const plat::GameInputAxis& axis : input->device->Axes()) AddGameDeviceAxis(d, axis);
  d->buttonCount = input->device->ButtonCount();
  d->povCount = input->device->PovCount();
  SortAxes(d);
  return d;
}

bool ConfigureGameDevice(GameDeviceInput* input) {
  plat::GameInputDevice* device = input->device;
  plat::GameInputResult cooperation = device->SetCooperation(g_gameDevices.window);
  // A device that will not cooperate with the registry's window is not configured further.
  if (!cooperation.ok()) {
    if (cooperation.status == plat::GameInputStatus::kNotExclusive) {
      Log(0, "Could not set cooperative level, error : NOTEXCLUSIVEACQUIRED");
    } else {
      Log(0, "Could not set cooperative level");
    }
    return false;
  }
  bool ok = device->SetDeadZone(0);
  if (input->owner->forceFeedback != 0) {
    // Each setting is tried even after an earlier one failed; ok only gathers the failures.
    ok = device->SetForceFeedbackGain(10000) && ok;
    ok = device->SetAutocenter(false) && ok;
  }
  return ok;
}

uint32_t AcquireGameDevice(GameDeviceInput* input) {
  const char* name = input->owner->name;
  if (!ConfigureGameDevice(input)) {
    Log(0, "Could not configure device %s", name);
    return 0;
  }
  plat::GameInputResult r = input->device->Acquire();
  if (r.ok()) return 1;
  if (r.status == plat::GameInputStatus::kAccessDenied) {
    Log(0, "Could not Acquire device %s, access denied", name);
  } else {
    Log(0, "Could not Acquire device %s, error 0x%x", name, static_cast<unsigned>(r.code));
  }
  return 0;
}

// The enumeration functions and the removal say whether they changed the
// list.
bool EnumForceFeedbackDevice(const plat::GameInputInstance& instance) {
  // A device met again only loses its unseen mark, so this refresh keeps its record unchanged.
  if (GameDevice* known = FindGameDeviceByGuid(&instance.guid)) {
    known->flags &= static_cast<uint16_t>(~kGameDeviceUnseen);
    return false;
  }
  GameDevice* d = CreateGameDevice(instance);
  if (d == nullptr) return false;
  d->forceFeedbackActuators = d->input->device->ForceFeedbackActuators();
  Log(2, "Creating FF device %s, with %d FF axes", d->name, static_cast<int>(d->forceFeedbackActuators));
  d->flags |= kGameDeviceForceFeedback;
  d->forceFeedback = 1;
  // A failed acquisition is only logged; the device stays listed and a poll acquires it again.
  AcquireGameDevice(d->input);
  return true;
}

bool EnumGameDevice(const plat::GameInputInstance& instance) {
  if (GameDevice* known = FindGameDeviceByGuid(&instance.guid)) {
    known->flags &= static_cast<uint16_t>(~kGameDeviceUnseen);
    return false;
  }
  GameDevice* d = CreateGameDevice(instance);
  if (d == nullptr) return false;
  AcquireGameDevice(d->input);
  return true;
}

bool RemoveUnseenGameDevices() {
  bool removed = false;
  GameDevice* d = FirstDevice();
  // The successor is taken first, since RemoveDevice frees the record.
  while (IsDevice(d)) {
    GameDevice* next = NextDevice(d);
    if ((d->flags & kGameDeviceUnseen) != 0) {
      RemoveDevice(d);
      removed = true;
    }
    d = next;
  }
  return removed;
}

void ReleaseGameDevice(GameDevice* d) {
  GameDeviceInput* input = d->input;
  // The platform device is unacquired and deleted before the input is freed; a second call finds
  // no input and does nothing.
  if (input == nullptr) return;
  if (input->device != nullptr) {
    input->effects = 0;
    input->device->Unacquire();
    delete input->device;
    input->device = nullptr;
  }
  FreeMem(input);
  d->input = nullptr;
}

void ReacquireGameDevice(GameDevice* d) {
  GameDeviceInput* input = d->input;
  if (input == nullptr || input->device == nullptr) return;
  // Follows the enabled flag, so this unacquires the device when the flag is cleared.
  if (g_gameDevices.enabled.load() != 0) {
    input->device->Acquire();
  } else {
    input->device->Unacquire();
  }
  input->effects = 0;
}

uint8_t PovCode(uint32_t direction) {
  switch (direction) {
    case 0: return 0;
    case 9000: return 6;
    case 18000: return 4;
    case 27000: return 8;
    default: return 255;
  }
}

}  // namespace

bool InitGameDevices(void* window) {
  GameDeviceRegistry& r = g_gameDevices;
  InitNamedList(&r, "Devices", FreeGameDevice, kGameDeviceElementKind);
  r.instance = GetExecBase().instance;
  r.window = window;
  r.enabled.store(1);
  r.ready.store(1);
  r.busy.store(0);
  r.changes.store(0);
  plat::GameInput& service = plat::GetGameInput();
  if (!service.Start()) return false;
  r.service = &service;
  RefreshGameDevices();
  for (GameDevice* d = FirstDevice(); IsDevice(d); d = NextDevice(d)) d->command(d, 3);
  return true;
}

bool RefreshGameDevices() {
  GameDeviceRegistry& r = g_gameDevices;
  // A disabled registry, a busy one or a motion recording refuses the refresh. The
  // compare-exchange then claims it by clearing enabled, which also halts polls until the store
  // below.
  if (r.enabled.load() == 0 || r.busy.load() != 0 || MotionRecorderRecording()) return false;
  if (r.service == nullptr) return false;
  uint32_t expected = 1;
  if (!r.enabled.compare_exchange_strong(expected, 0)) return false;  // another refresh runs

  ObtainSemaphore(&g_gameDeviceSemaphore);
  uint32_t before = CountNodes(&r);
  bool changed = false;
  // Enumeration clears the mark on every device still present, and RemoveUnseenGameDevices drops
  // the rest.
  for (GameDevice* d = FirstDevice(); IsDevice(d); d = NextDevice(d)) d->flags |= kGameDeviceUnseen;
  for (const plat::GameInputInstance& instance : r.service->Enumerate(true)) {
    changed = EnumForceFeedbackDevice(instance) || changed;
  }
  for (const plat::GameInputInstance& instance : r.service->Enumerate(false)) {
    changed = EnumGameDevice(instance) || changed;
  }
  changed = RemoveUnseenGameDevices() || changed;
  uint32_t after = CountNodes(&r);
  // The counter moves on any addition or removal. The return value compares counts only: one
  // device gone and one new bumps the counter yet returns false.
  if (changed) r.changes.fetch_add(1);
  ReleaseSemaphore(&g_gameDeviceSemaphore);

  r.enabled.store(1);
  return after != before;
}

bool TakeGameDeviceChanges(GameDeviceChanges* reader) {
  // Each reader keeps its own seen value, so every reader is told once; several refreshes between
  // two calls report as one change.
  const uint32_t now = g_gameDevices.changes.load();
  if (now == reader->seen) return false;
  reader->seen = now;
  return true;
}

void PollGameDevice(GameDevice* d) {
  GameDeviceInput* input = d->input;
  if (input == nullptr) return;
  plat::GameInputDevice* device = input->device;
  if (device == nullptr || g_gameDevices.enabled.load() == 0) return;

  plat::GameInputState state;
  plat::GameInputResult r = device->Poll();
  int attempts = 0;
  // Lost or unacquired input is reacquired and read again, at most 10 times. On giving up, the
  // controls and buttons are reset and the lost flag is set.
  while (r.status == plat::GameInputStatus::kInputLost || r.status == plat::GameInputStatus::kNotAcquired) {
    if (++attempts > kMaxReacquisitions || !device->Acquire().ok()) {
      ResetGameDeviceState(d);
      d->flags |= kGameDeviceInputLost;
      return;
    }
    r = device->ReadState(&state);
  }
  // The state is read once more even after a successful read in the loop.
  if (!device->ReadState(&state).ok()) {
    ResetGameDeviceState(d);
    d->flags |= kGameDeviceInputLost;
    return;
  }
  d->flags &= static_cast<uint16_t>(~kGameDeviceInputLost);

  // Each entry keeps its last value in previous; an entry of any other usage keeps its value.
  for (uint32_t i = 0; i < d->capacity; i++) {
    GameDeviceControl& c = d->controls[i];
    c.previous = c.value;
    switch (c.usage) {
      case 0x30: c.value = state.x; break;
      case 0x31: c.value = state.y; break;
      case 0x32: c.value = state.z; break;
      case 0x33: c.value = state.rx; break;
      case 0x34: c.value = state.ry; break;
      case 0x35: c.value = state.rz; break;
      case 0x36: c.value = state.slider[0]; break;
      case 0x37: c.value = state.slider[1]; break;
      default: break;
    }
  }
  uint32_t words[4] = {};
  // The 128 button bytes are packed into bit i%32 of word i/32: button 37 sets bit 5 of word 1.
  for (uint32_t i = 0; i < 128; i++) {
    if (state.buttons[i] != 0) words[i / 32] |= 1u << (i % 32);
  }
  std::memcpy(d->buttons, words, sizeof words);
  // A direction outside the four listed gives 255.
  for (int i = 0; i < 4; i++) d->pov[i] = PovCode(state.pov[i]);
}

void ResetGameDeviceState(GameDevice* d) {
  // Only entries that an axis filled are reset; the pov codes keep their values.
  for (uint32_t i = 0; i < d->axisCount; i++) {
    d->controls[i].value = kGameAxisCentre;
    d->controls[i].previous = 0;
    d->controls[i].reserved = 0;
  }
  std::memset(d->buttons, 0, sizeof d->buttons);
}

uint32_t GameDeviceCommand(GameDevice* d, uint16_t code) {
  // Only the low byte chooses the command.
  switch (code & 0xFF) {
    case 0:
      return 1;
    case 1:
      if (d->input != nullptr) d->input->effects = 0;
      return 0;
    case 2:
      ReleaseGameDevice(d);
      return 1;
    case 3:
      ReacquireGameDevice(d);
      return 0;
    case 8:
      return 65535;
    case 11:
      if (d->input != nullptr && d->input->device != nullptr && d->forceFeedback != 0) {
        d->input->device->SetForceFeedbackGain(10000);
      }
      return 0;
    default:
      return 0;
  }
}

GameDevice* FindGameDevice(const char* name) {
  if (g_gameDevices.ready.load() == 0) return nullptr;
  return static_cast<GameDevice*>(FindName(&g_gameDevices, name));
}

// The name is cut to fit a field of `field` bytes with its terminator, keeping whole UTF-8
// sequences; a zero field gives an empty text.
std::string StoredDeviceName(const char* name, size_t field) {
  if (name == nullptr || field == 0) return std::string();
  return std::string(name, CutLength(name, field - 1));
}

GameDevice* FindGameDeviceByStoredName(const char* stored, size_t field) {
  if (g_gameDevices.ready.load() == 0 || stored == nullptr) return nullptr;
  // The whole name is tried first. Then each listed name, cut to the field, is compared without
  // regard to case, so a name stored in a shorter field still finds its device.
  if (GameDevice* whole = FindGameDevice(stored)) return whole;
  for (GameDevice* d = FirstDevice(); IsDevice(d); d = NextDevice(d)) {
    if (d->name != nullptr && CompareNoCase(StoredDeviceName(d->name, field).c_str(), stored) == 0) return d;
  }
  return nullptr;
}

GameDevice* FindGameDeviceByGuid(const plat::GameInputGuid* guid) {
  if (g_gameDevices.ready.load() == 0) return nullptr;
  for (GameDevice* d = FirstDevice(); IsDevice(d); d = NextDevice(d)) {
    if (d->guid == *guid) return d;
  }
  return nullptr;
}

void FreeGameDevice(Node* node) {
  auto* d = static_cast<GameDevice*>(node);
  // Command 2 releases the input before the name and controls are freed; the node itself is left
  // to its caller.
  GameDeviceCommand(d, 2);
  FreeDeviceParts(d);
}
