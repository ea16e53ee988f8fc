/*
 * Exposes game controllers through DirectInput 8. Start makes the IDirectInput8W object, either
 * through a creator set by SetDirectInputCreateForTest or through DirectInput8Create. Enumerate
 * and CreateDevice use that object under one mutex, and return empty or null until Start has
 * succeeded. CreateDevice sets up a device in the DIJOYSTATE2 format with axes from 0 to 65535,
 * and counts its axes, buttons and POVs once. The resulting DirectInputDevice is then set up,
 * acquired, polled and read on its own, and owns its device reference.
 */
#include "platform/game_input.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "platform/c_heap.h"
#include "platform/replaceable.h"
#include "platform/win32/direct_input.h"
#include "platform/win32/text.h"

namespace plat {

namespace {

// The creator Start uses; null means DirectInput8Create. It is atomic, so a test can store it
// while another thread calls Start.
std::atomic<DirectInputCreate> g_create{nullptr};

// Copies field by field, so neither GUID type's layout is relied on; FromGuid is its inverse.
GUID ToGuid(const GameInputGuid& g) {
  GUID out;
  out.Data1 = g.data1;
  out.Data2 = g.data2;
  out.Data3 = g.data3;
  std::memcpy(out.Data4, g.data4, sizeof out.Data4);
  return out;
}

GameInputGuid FromGuid(const GUID& g) {
  GameInputGuid out;
  out.data1 = g.Data1;
  out.data2 = g.Data2;
  out.data3 = g.Data3;
  std::memcpy(out.data4, g.Data4, sizeof out.data4);
  return out;
}

// Every success code, DI_NOEFFECT among them, gives the default result. A failure keeps its raw
// HRESULT in code; the known DirectInput errors get their own status, and any other failure gets
// kFailed.
GameInputResult ResultOf(HRESULT result) {
  if (SUCCEEDED(result)) return {};
  GameInputResult out;
  out.code = static_cast<uint32_t>(result);
  if (result == DIERR_INPUTLOST) {
    out.status = GameInputStatus::kInputLost;
  } else if (result == DIERR_NOTACQUIRED) {
    out.status = GameInputStatus::kNotAcquired;
  } else if (result == E_ACCESSDENIED) {
    out.status = GameInputStatus::kAccessDenied;
  } else if (result == static_cast<HRESULT>(DIERR_NOTEXCLUSIVEACQUIRED)) {
    out.status = GameInputStatus::kNotExclusive;
  } else {
    out.status = GameInputStatus::kFailed;
  }
  return out;
}

// A DWORD property of the whole device.
HRESULT SetDeviceDword(IDirectInputDevice8W* device, REFGUID property, DWORD value) {
  // DirectInput checks both sizes in the header, and dwObj 0 with DIPH_DEVICE addresses the whole
  // device rather than one object.
  DIPROPDWORD dword{};
  dword.diph.dwSize = sizeof dword;
  dword.diph.dwHeaderSize = sizeof dword.diph;
  dword.diph.dwObj = 0;
  dword.diph.dwHow = DIPH_DEVICE;
  dword.dwData = value;
  return device->SetProperty(property, &dword.diph);
}

// What a device offers, counted by one walk over its objects each.
struct Objects {
  std::vector<GameInputAxis> axes;
  uint32_t actuators = 0;
  uint32_t buttons = 0;
  uint32_t povs = 0;
};

// Called once per axis object. The name is taken up to MAX_PATH wide characters. Only axes flagged
// as force-feedback actuators add to actuators, so actuators never exceeds the number of axes.
BOOL CALLBACK AddAxis(LPCDIDEVICEOBJECTINSTANCEW object, LPVOID context) {
  auto* objects = static_cast<Objects*>(context);
  GameInputAxis axis;
  axis.usage = object->wUsage;
  axis.name = Narrow(object->tszName, wcsnlen(object->tszName, MAX_PATH));
  objects->axes.push_back(std::move(axis));
  if ((object->dwFlags & DIDOI_FFACTUATOR) != 0) objects->actuators++;
  return DIENUM_CONTINUE;
}

// The context is the counter itself; CreateDevice passes the button count or the POV count.
BOOL CALLBACK CountObject(LPCDIDEVICEOBJECTINSTANCEW, LPVOID context) {
  ++*static_cast<uint32_t*>(context);
  return DIENUM_CONTINUE;
}

// One controller through its DirectInput device, in the joystick data
// format (DIJOYSTATE2), its axes over 0 to 65535.
class DirectInputDevice final : public GameInputDevice {
 public:
  // Takes over one reference of the device, which the destructor releases.
  DirectInputDevice(IDirectInputDevice8W* device, Objects objects) : device_(device), objects_(std::move(objects)) {}
  ~DirectInputDevice() override { device_->Release(); }

  const std::vector<GameInputAxis>& Axes() const override { return objects_.axes; }
  uint32_t ButtonCount() const override { return objects_.buttons; }
  uint32_t PovCount() const override { return objects_.povs; }
  uint32_t ForceFeedbackActuators() const override { return objects_.actuators; }

  // Nonexclusive and background: the device can be read while the window is not in the foreground,
  // and other programs keep their access to it.
  GameInputResult SetCooperation(void* window) override {
    return ResultOf(device_->SetCooperativeLevel(static_cast<HWND>(window), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND));
  }

  bool SetDeadZone(uint32_t dead_zone) override {
    return SUCCEEDED(SetDeviceDword(device_, DIPROP_DEADZONE, dead_zone));
  }

  // A device without gain answers DIERR_UNSUPPORTED, which counts as success here, as it does for
  // autocenter.
  bool SetForceFeedbackGain(uint32_t gain) override {
    const HRESULT r = SetDeviceDword(device_, DIPROP_FFGAIN, gain);
    return SUCCEEDED(r) || r == DIERR_UNSUPPORTED;
  }

  bool SetAutocenter(bool on) override {
    const HRESULT r = SetDeviceDword(device_, DIPROP_AUTOCENTER, on ? DIPROPAUTOCENTER_ON : DIPROPAUTOCENTER_OFF);
    return SUCCEEDED(r) || r == DIERR_UNSUPPORTED;
  }

  GameInputResult Acquire() override { return ResultOf(device_->Acquire()); }
  void Unacquire() override { device_->Unacquire(); }
  // A device that needs no polling answers DI_NOEFFECT, which is success.
  GameInputResult Poll() override { return ResultOf(device_->Poll()); }

  GameInputResult ReadState(GameInputState* state) override {
    DIJOYSTATE2 js;
    const HRESULT r = device_->GetDeviceState(sizeof js, &js);
    // On failure, state is left as it was.
    if (FAILED(r)) return ResultOf(r);
    state->x = js.lX;
    state->y = js.lY;
    state->z = js.lZ;
    state->rx = js.lRx;
    state->ry = js.lRy;
    state->rz = js.lRz;
    state->slider[0] = js.rglSlider[0];
    state->slider[1] = js.rglSlider[1];
    // All four POV slots are copied whatever PovCount is; the format reports slots the device
    // lacks as centred.
    for (int i = 0; i < 4; i++) state->pov[i] = js.rgdwPOV[i];
    static_assert(sizeof js.rgbButtons == sizeof state->buttons);
    std::memcpy(state->buttons, js.rgbButtons, sizeof state->buttons);
    return {};
  }

 private:
  IDirectInputDevice8W* const device_;
  const Objects objects_;
};

struct Enumerated {
  std::vector<GameInputInstance> instances;
};

BOOL CALLBACK AddInstance(LPCDIDEVICEINSTANCEW instance, LPVOID context) {
  GameInputInstance found;
  found.guid = FromGuid(instance->guidInstance);
  // Names longer than MAX_PATH wide characters are cut there.
  found.product_name = Narrow(instance->tszProductName, wcsnlen(instance->tszProductName, MAX_PATH));
  // A controller with a force-feedback driver can give force feedback.
  found.force_feedback = !IsEqualGUID(instance->guidFFDriver, GUID_NULL);
  static_cast<Enumerated*>(context)->instances.push_back(std::move(found));
  return DIENUM_CONTINUE;
}

class DirectInputGameInput final : public GameInput {
 public:
  bool Start() override {
    std::lock_guard<std::mutex> hold(lock_);
    // Starting again releases the old object first. If the new one cannot be made, input_ stays
    // null.
    if (input_ != nullptr) {
      input_->Release();
      input_ = nullptr;
    }
    DirectInputCreate create = g_create.load();
    if (create == nullptr) create = DirectInput8Create;
    void* made = nullptr;
    if (FAILED(create(GetModuleHandleW(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8W, &made, nullptr)) ||
        made == nullptr) {
      return false;
    }
    input_ = static_cast<IDirectInput8W*>(made);
    return true;
  }

  std::vector<GameInputInstance> Enumerate(bool force_feedback_only) override {
    std::lock_guard<std::mutex> hold(lock_);
    Enumerated found;
    if (input_ == nullptr) return {};
    // Only attached controllers are listed; with the filter, the system itself keeps only
    // force-feedback ones.
    const DWORD flags = DIEDFL_ATTACHEDONLY | (force_feedback_only ? DIEDFL_FORCEFEEDBACK : 0);
    if (FAILED(input_->EnumDevices(DI8DEVCLASS_GAMECTRL, AddInstance, &found, flags))) return {};
    // The system has already filtered these, so every result is marked even where its
    // force-feedback driver GUID is null.
    if (force_feedback_only) {
      for (GameInputInstance& instance : found.instances) instance.force_feedback = true;
    }
    return std::move(found.instances);
  }

  std::unique_ptr<GameInputDevice> CreateDevice(const GameInputGuid& guid) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (input_ == nullptr) return nullptr;
    IDirectInputDevice8W* device = nullptr;
    const GUID instance = ToGuid(guid);
    if (FAILED(input_->CreateDevice(instance, &device, nullptr)) || device == nullptr) return nullptr;
    // A format the device cannot take leaves its state unreadable, so that
    // every poll centres it.
    device->SetDataFormat(&c_dfDIJoystick2);
    // One range for every axis at once. For example, a centred stick reads about 32767. The
    // results of SetDataFormat and SetProperty are not checked.
    DIPROPRANGE range{};
    range.diph.dwSize = sizeof range;
    range.diph.dwHeaderSize = sizeof range.diph;
    range.diph.dwHow = DIPH_DEVICE;
    range.lMin = 0;
    range.lMax = 65535;
    device->SetProperty(DIPROP_RANGE, &range.diph);
    // Each kind gets one walk over its objects; the counts then stay fixed for the device's life.
    Objects objects;
    device->EnumObjects(AddAxis, &objects, DIDFT_AXIS);
    device->EnumObjects(CountObject, &objects.buttons, DIDFT_BUTTON);
    device->EnumObjects(CountObject, &objects.povs, DIDFT_POV);
    return std::make_unique<DirectInputDevice>(device, std::move(objects));
  }

 private:
  std::mutex lock_;
  IDirectInput8W* input_ = nullptr;  // guarded by lock_
};

Replaceable<GameInput> g_installed;

}  // namespace

void SetDirectInputCreateForTest(DirectInputCreate create) { g_create.store(create); }

// Hands Get the static DirectInputGameInput as well as whatever SetGameInputForTest stored.
GameInput& GetGameInput() { return g_installed.Get(StaticObject<DirectInputGameInput>()); }

void SetGameInputForTest(GameInput* input) { g_installed.Set(input); }

}  // namespace plat
