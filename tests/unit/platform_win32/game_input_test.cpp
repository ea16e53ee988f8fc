// Game controllers of the Windows build over a made-up DirectInput 8: what
// the platform asks of DirectInput and makes of its answers, and the
// program's controller list on top of it (names, polls, lost input).
#include <gtest/gtest.h>
#include <windows.h>

#include <dinput.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Exec/exec_base.h"
#include "devices/game_devices.h"
#include "platform/game_input.h"
#include "platform/win32/direct_input.h"

namespace {

// One controller as the made-up DirectInput knows it, and what was done to
// its device objects.
struct Controller {
  // The only key Find matches on; a FakeDevice keeps just this GUID, so erasing the record from
  // g_controllers makes every later call on its device answer as unplugged.
  GUID instance{};
  std::wstring name;
  bool force_feedback = false;
  // When set, CreateDevice refuses this controller with DIERR_DEVICENOTREG even though it is
  // attached.
  bool create_fails = false;
  // Reported by EnumObjects for DIDFT_AXIS with usage page 1; actuator sets DIDOI_FFACTUATOR on
  // the object.
  struct Axis {
    WORD usage;
    std::wstring name;
    bool actuator;
  };
  std::vector<Axis> axes;
  // Counts of blank objects that EnumObjects hands out for DIDFT_BUTTON and DIDFT_POV.
  int buttons = 0, povs = 0;
  // Copied out by GetDeviceState, but only after SetDataFormat chose c_dfDIJoystick2.
  DIJOYSTATE2 state{};
  // Answers of SetCooperativeLevel and Acquire; the status test sets both to each HRESULT in turn.
  HRESULT cooperation = DI_OK;
  HRESULT acquire = DI_OK;
  HRESULT poll = DI_NOEFFECT;  // what a device that needs no polling answers
  int lost_polls = 0;          // polls that answer lost input before this one's
  // Seen:
  const DIDATAFORMAT* format = nullptr;
  // Starts at -1 so a test can tell whether a DIPROP_RANGE call ever arrived.
  LONG range_min = -1, range_max = -1;
  DWORD range_how = 0;
  std::map<uintptr_t, DWORD> dwords;  // DWORD properties by their number
  // Starts as a non-null handle so the test can see SetCooperativeLevel store the null window it
  // is given.
  HWND window = reinterpret_cast<HWND>(1);
  DWORD cooperation_flags = 0;
  // live counts FakeDevice objects alive for this controller: the constructor adds one, the last
  // Release takes it away.
  int acquisitions = 0, unacquisitions = 0, live = 0;
};

// EnumDevices walks a copy of this list, so a callback that changes it does not disturb the walk.
std::vector<Controller> g_controllers;  // attached, in enumeration order
// Type and flags of the most recent EnumDevices call; no fixture resets them.
DWORD g_enum_type = 0, g_enum_flags = 0;
// A failing value here is returned by CreateFake before it looks at the interface asked for.
HRESULT g_create_result = DI_OK;
DWORD g_created_version = 0;

// Puts id in Data1 and its low byte in Data4[7] beside fixed Data2 and Data3; for example id 3
// gives Data1 3 and Data4[7] 3.
GUID MakeGuid(uint32_t id) {
  GUID g{};
  g.Data1 = id;
  g.Data2 = 0x1234;
  g.Data3 = 0x5678;
  g.Data4[7] = static_cast<unsigned char>(id);
  return g;
}

// Linear search; nullptr means not attached, which every device method takes as unplugged.
Controller* Find(REFGUID guid) {
  for (Controller& c : g_controllers) {
    if (IsEqualGUID(c.instance, guid)) return &c;
  }
  return nullptr;
}

// Every method DirectInput devices have; the ones the platform uses answer
// from the controller's record.
class FakeDevice final : public IDirectInputDevice8W {
 public:
  // Expects the controller to be attached at creation, since Mine() is dereferenced; CreateDevice
  // builds one only after Find succeeds. refs_ starts at 1, the caller's reference.
  explicit FakeDevice(GUID instance) : instance_(instance) { Mine()->live++; }

  STDMETHOD(QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  // The last reference deletes the object; live is decremented only while the controller is still
  // in the list.
  STDMETHOD_(ULONG, Release)() override {
    const ULONG left = --refs_;
    if (left == 0) {
      if (Controller* c = Mine()) c->live--;
      delete this;
    }
    return left;
  }
  STDMETHOD(GetCapabilities)(LPDIDEVCAPS) override { return E_NOTIMPL; }
  // Flags are compared by equality, so only exactly DIDFT_AXIS, DIDFT_BUTTON or DIDFT_POV yield
  // objects. Axes honour DIENUM_STOP; buttons and POVs ignore the callback's answer and pass the
  // same zeroed object each time. Names are cut at MAX_PATH - 1, leaving the zeroed last character
  // as terminator.
  STDMETHOD(EnumObjects)(LPDIENUMDEVICEOBJECTSCALLBACKW callback, LPVOID context, DWORD flags) override {
    Controller* c = Mine();
    if (c == nullptr) return DIERR_INPUTLOST;
    DIDEVICEOBJECTINSTANCEW object{};
    object.dwSize = sizeof object;
    if (flags == DIDFT_AXIS) {
      for (const Controller::Axis& a : c->axes) {
        object.wUsagePage = 1;
        object.wUsage = a.usage;
        object.dwFlags = a.actuator ? DIDOI_FFACTUATOR : 0;
        wcsncpy(object.tszName, a.name.c_str(), MAX_PATH - 1);
        if (callback(&object, context) == DIENUM_STOP) break;
      }
    } else {
      const int n = flags == DIDFT_BUTTON ? c->buttons : flags == DIDFT_POV ? c->povs : 0;
      for (int i = 0; i < n; i++) callback(&object, context);
    }
    return DI_OK;
  }
  STDMETHOD(GetProperty)(REFGUID, LPDIPROPHEADER) override { return E_NOTIMPL; }
  STDMETHOD(SetProperty)(REFGUID property, LPCDIPROPHEADER header) override {
    Controller* c = Mine();
    if (c == nullptr) return DIERR_INPUTLOST;
    // DirectInput's DIPROP_ names are small numbers cast to GUID pointers, so properties are told
    // apart by address; the GUID behind them is never read.
    if (&property == &DIPROP_RANGE) {
      const auto* range = reinterpret_cast<const DIPROPRANGE*>(header);
      // The range check looks only at dwSize; dwHow is recorded so the test can require
      // DIPH_DEVICE.
      if (header->dwSize != sizeof(DIPROPRANGE)) return DIERR_INVALIDPARAM;
      c->range_min = range->lMin;
      c->range_max = range->lMax;
      c->range_how = header->dwHow;
      return DI_OK;
    }
    // DWORD properties are accepted only as a whole-device header with dwObj 0; anything else is
    // refused as an invalid parameter.
    if (header->dwSize != sizeof(DIPROPDWORD) || header->dwHeaderSize != sizeof(DIPROPHEADER) ||
        header->dwHow != DIPH_DEVICE || header->dwObj != 0) {
      return DIERR_INVALIDPARAM;
    }
    const auto number = reinterpret_cast<uintptr_t>(&property);
    // Gain and autocentre are refused as unsupported on a controller without force feedback, so
    // nothing is stored for it.
    if (!c->force_feedback && (&property == &DIPROP_FFGAIN || &property == &DIPROP_AUTOCENTER)) {
      return DIERR_UNSUPPORTED;
    }
    c->dwords[number] = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
    return DI_OK;
  }
  STDMETHOD(Acquire)() override {
    Controller* c = Mine();
    if (c == nullptr) return DIERR_INPUTLOST;
    // Counted on every attempt, including ones that fail, which is how the list test sees a
    // reacquire.
    c->acquisitions++;
    return c->acquire;
  }
  STDMETHOD(Unacquire)() override {
    if (Controller* c = Mine()) c->unacquisitions++;
    return DI_OK;
  }
  STDMETHOD(GetDeviceState)(DWORD size, LPVOID out) override {
    Controller* c = Mine();
    if (c == nullptr) return DIERR_INPUTLOST;
    // A wrong size or a format other than c_dfDIJoystick2 is refused, so a passing ReadState also
    // proves the platform set that format first.
    if (size != sizeof(DIJOYSTATE2) || c->format != &c_dfDIJoystick2) return DIERR_INVALIDPARAM;
    std::memcpy(out, &c->state, sizeof c->state);
    return DI_OK;
  }
  STDMETHOD(GetDeviceData)(DWORD, LPDIDEVICEOBJECTDATA, LPDWORD, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(SetDataFormat)(LPCDIDATAFORMAT format) override {
    if (Controller* c = Mine()) c->format = format;
    return DI_OK;
  }
  STDMETHOD(SetEventNotification)(HANDLE) override { return E_NOTIMPL; }
  STDMETHOD(SetCooperativeLevel)(HWND window, DWORD flags) override {
    Controller* c = Mine();
    if (c == nullptr) return DIERR_INPUTLOST;
    c->window = window;
    c->cooperation_flags = flags;
    return c->cooperation;
  }
  STDMETHOD(GetObjectInfo)(LPDIDEVICEOBJECTINSTANCEW, DWORD, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(GetDeviceInfo)(LPDIDEVICEINSTANCEW) override { return E_NOTIMPL; }
  STDMETHOD(RunControlPanel)(HWND, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(Initialize)(HINSTANCE, DWORD, REFGUID) override { return E_NOTIMPL; }
  STDMETHOD(CreateEffect)(REFGUID, LPCDIEFFECT, LPDIRECTINPUTEFFECT*, LPUNKNOWN) override { return E_NOTIMPL; }
  STDMETHOD(EnumEffects)(LPDIENUMEFFECTSCALLBACKW, LPVOID, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(GetEffectInfo)(LPDIEFFECTINFOW, REFGUID) override { return E_NOTIMPL; }
  STDMETHOD(GetForceFeedbackState)(LPDWORD) override { return E_NOTIMPL; }
  STDMETHOD(SendForceFeedbackCommand)(DWORD) override { return E_NOTIMPL; }
  STDMETHOD(EnumCreatedEffectObjects)(LPDIENUMCREATEDEFFECTOBJECTSCALLBACK, LPVOID, DWORD) override {
    return E_NOTIMPL;
  }
  STDMETHOD(Escape)(LPDIEFFESCAPE) override { return E_NOTIMPL; }
  STDMETHOD(Poll)() override {
    Controller* c = Mine();
    if (c == nullptr) return DIERR_INPUTLOST;
    // Lost answers are used up first, then the stored poll result; lost_polls = 1 gives one
    // DIERR_INPUTLOST and then DI_NOEFFECT.
    if (c->lost_polls > 0) {
      c->lost_polls--;
      return DIERR_INPUTLOST;
    }
    return c->poll;
  }
  STDMETHOD(SendDeviceData)(DWORD, LPCDIDEVICEOBJECTDATA, LPDWORD, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(EnumEffectsInFile)(LPCWSTR, LPDIENUMEFFECTSINFILECALLBACK, LPVOID, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(WriteEffectToFile)(LPCWSTR, DWORD, LPDIFILEEFFECT, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(BuildActionMap)(LPDIACTIONFORMATW, LPCWSTR, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(SetActionMap)(LPDIACTIONFORMATW, LPCWSTR, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(GetImageInfo)(LPDIDEVICEIMAGEINFOHEADERW) override { return E_NOTIMPL; }

 private:
  // The controller, while it is attached; an unplugged one fails every call.
  Controller* Mine() const { return Find(instance_); }
  GUID instance_;
  ULONG refs_ = 1;
};

// A single static object; AddRef and Release always answer 1 and never delete it, since g_input
// lives as long as the program.
class FakeDirectInput final : public IDirectInput8W {
 public:
  STDMETHOD(QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHOD_(ULONG, AddRef)() override { return 1; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(CreateDevice)(REFGUID guid, LPDIRECTINPUTDEVICE8W* out, LPUNKNOWN) override {
    Controller* c = Find(guid);
    // An unknown GUID and a create_fails controller both answer DIERR_DEVICENOTREG; the test
    // expects the platform to return nullptr then.
    if (c == nullptr || c->create_fails) return DIERR_DEVICENOTREG;
    *out = new FakeDevice(c->instance);
    return DI_OK;
  }
  STDMETHOD(EnumDevices)(DWORD type, LPDIENUMDEVICESCALLBACKW callback, LPVOID context, DWORD flags) override {
    g_enum_type = type;
    g_enum_flags = flags;
    for (const Controller& c : std::vector<Controller>(g_controllers)) {
      // With DIEDFL_FORCEFEEDBACK, controllers without it are skipped; only the ones with it get a
      // non-zero guidFFDriver.
      if ((flags & DIEDFL_FORCEFEEDBACK) != 0 && !c.force_feedback) continue;
      DIDEVICEINSTANCEW instance{};
      instance.dwSize = sizeof instance;
      instance.guidInstance = c.instance;
      if (c.force_feedback) instance.guidFFDriver = MakeGuid(0xFF);
      wcsncpy(instance.tszProductName, c.name.c_str(), MAX_PATH - 1);
      if (callback(&instance, context) == DIENUM_STOP) break;
    }
    return DI_OK;
  }
  STDMETHOD(GetDeviceStatus)(REFGUID) override { return E_NOTIMPL; }
  STDMETHOD(RunControlPanel)(HWND, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(Initialize)(HINSTANCE, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(FindDevice)(REFGUID, LPCWSTR, LPGUID) override { return E_NOTIMPL; }
  STDMETHOD(EnumDevicesBySemantics)(LPCWSTR, LPDIACTIONFORMATW, LPDIENUMDEVICESBYSEMANTICSCBW, LPVOID,
                                    DWORD) override {
    return E_NOTIMPL;
  }
  STDMETHOD(ConfigureDevices)(LPDICONFIGUREDEVICESCALLBACK, LPDICONFIGUREDEVICESPARAMSW, DWORD, LPVOID) override {
    return E_NOTIMPL;
  }
};

FakeDirectInput g_input;

// Installed through SetDirectInputCreateForTest in place of the system's creator. The version is
// recorded before any refusal, and only IID_IDirectInput8W is accepted.
HRESULT WINAPI CreateFake(HINSTANCE, DWORD version, REFIID id, LPVOID* out, LPUNKNOWN) {
  g_created_version = version;
  if (FAILED(g_create_result)) return g_create_result;
  if (!IsEqualGUID(id, IID_IDirectInput8W)) return DIERR_NOINTERFACE;
  *out = static_cast<IDirectInput8W*>(&g_input);
  return DI_OK;
}

// Axes are in the order Y 0x31, X 0x30, Slider 0x36, not sorted by usage, so tests can tell the
// device's own order from the list's sorted one; 12 buttons and one POV.
Controller Pad(const std::wstring& name, uint32_t id) {
  Controller c;
  c.instance = MakeGuid(id);
  c.name = name;
  c.axes = {{0x31, L"Y Axis", false}, {0x30, L"X Axis", false}, {0x36, L"Slider", false}};
  c.buttons = 12;
  c.povs = 1;
  return c;
}

// The platform's form of MakeGuid(id), field by field, so enumerated and created GUIDs compare
// equal to it.
plat::GameInputGuid Guid(uint32_t id) {
  const GUID g = MakeGuid(id);
  plat::GameInputGuid out;
  out.data1 = g.Data1;
  out.data2 = g.Data2;
  out.data3 = g.Data3;
  std::memcpy(out.data4, g.Data4, 8);
  return out;
}

// Each test starts with no controllers and a succeeding creator; records are rebuilt by each test,
// and TearDown removes the creator hook.
class Win32GameInput : public ::testing::Test {
 protected:
  void SetUp() override {
    g_controllers.clear();
    g_create_result = DI_OK;
    plat::SetDirectInputCreateForTest(CreateFake);
  }
  void TearDown() override { plat::SetDirectInputCreateForTest(nullptr); }
};

TEST_F(Win32GameInput, EnumeratesAttachedGameControllersAndTheForceFeedbackOnes) {
  // Start fails while creation fails, Enumerate then gives nothing, and a later Start succeeds;
  // 0x0800 is the DirectInput 8 version it must ask for.
  g_create_result = DIERR_OLDDIRECTINPUTVERSION;
  EXPECT_FALSE(plat::GetGameInput().Start());
  EXPECT_TRUE(plat::GetGameInput().Enumerate(false).empty());
  g_create_result = DI_OK;
  ASSERT_TRUE(plat::GetGameInput().Start());
  EXPECT_EQ(g_created_version, 0x0800u);

  g_controllers.push_back(Pad(L"Pad \u00e9", 1));
  Controller wheel = Pad(L"Wheel", 2);
  wheel.force_feedback = true;
  g_controllers.push_back(wheel);
  const auto all = plat::GetGameInput().Enumerate(false);
  EXPECT_EQ(g_enum_type, static_cast<DWORD>(DI8DEVCLASS_GAMECTRL));
  EXPECT_EQ(g_enum_flags, static_cast<DWORD>(DIEDFL_ATTACHEDONLY));
  ASSERT_EQ(all.size(), 2u);
  // The UTF-16 name comes back as UTF-8: U+00E9 becomes the bytes C3 A9.
  EXPECT_EQ(all[0].product_name, "Pad \xC3\xA9");
  EXPECT_EQ(all[0].guid, Guid(1));
  EXPECT_FALSE(all[0].force_feedback);
  EXPECT_TRUE(all[1].force_feedback);
  const auto ff = plat::GetGameInput().Enumerate(true);
  EXPECT_EQ(g_enum_flags, static_cast<DWORD>(DIEDFL_ATTACHEDONLY | DIEDFL_FORCEFEEDBACK));
  ASSERT_EQ(ff.size(), 1u);
  EXPECT_EQ(ff[0].product_name, "Wheel");
}

TEST_F(Win32GameInput, ADeviceIsReadInTheJoystickFormatOverTheFullRange) {
  ASSERT_TRUE(plat::GetGameInput().Start());
  Controller wheel = Pad(L"Wheel", 3);
  wheel.force_feedback = true;
  wheel.axes.push_back({0x35, L"Z Rotation", true});
  g_controllers.push_back(wheel);
  EXPECT_EQ(plat::GetGameInput().CreateDevice(Guid(99)), nullptr);
  auto device = plat::GetGameInput().CreateDevice(Guid(3));
  ASSERT_NE(device, nullptr);
  // A reference into g_controllers; valid only while the vector is not changed.
  Controller& c = g_controllers[0];
  EXPECT_EQ(c.format, &c_dfDIJoystick2);
  EXPECT_EQ(c.range_min, 0);
  EXPECT_EQ(c.range_max, 65535);
  EXPECT_EQ(c.range_how, static_cast<DWORD>(DIPH_DEVICE));
  // The device's own order; the program sorts them.
  ASSERT_EQ(device->Axes().size(), 4u);
  EXPECT_EQ(device->Axes()[0].usage, 0x31);
  EXPECT_EQ(device->Axes()[0].name, "Y Axis");
  EXPECT_EQ(device->Axes()[3].usage, 0x35);
  EXPECT_EQ(device->ButtonCount(), 12u);
  EXPECT_EQ(device->PovCount(), 1u);
  EXPECT_EQ(device->ForceFeedbackActuators(), 1u);

  // Shared, in the background, for the window given (start-up gives none).
  EXPECT_TRUE(device->SetCooperation(nullptr).ok());
  EXPECT_EQ(c.window, nullptr);
  EXPECT_EQ(c.cooperation_flags, static_cast<DWORD>(DISCL_NONEXCLUSIVE | DISCL_BACKGROUND));
  EXPECT_TRUE(device->SetDeadZone(0));
  EXPECT_TRUE(device->SetForceFeedbackGain(10000));
  EXPECT_TRUE(device->SetAutocenter(false));
  EXPECT_EQ(c.dwords[reinterpret_cast<uintptr_t>(&DIPROP_DEADZONE)], 0u);
  EXPECT_EQ(c.dwords[reinterpret_cast<uintptr_t>(&DIPROP_FFGAIN)], 10000u);
  EXPECT_EQ(c.dwords[reinterpret_cast<uintptr_t>(&DIPROP_AUTOCENTER)], static_cast<DWORD>(DIPROPAUTOCENTER_OFF));

  c.state.lX = 0;
  c.state.lY = 65535;
  c.state.lZ = 1;
  c.state.lRx = 2;
  c.state.lRy = 3;
  c.state.lRz = 4;
  c.state.rglSlider[0] = 5;
  c.state.rglSlider[1] = 6;
  // POV values are in hundredths of a degree, so 9000 is 90 degrees; 0xFFFFFFFF is DirectInput's
  // centred value and passes through unchanged.
  c.state.rgdwPOV[0] = 9000;
  c.state.rgdwPOV[1] = 0xFFFFFFFF;
  c.state.rgbButtons[0] = 0x80;
  // Index 127 is the last of DIJOYSTATE2's 128 buttons; the bytes are copied as they are.
  c.state.rgbButtons[127] = 0x01;
  EXPECT_TRUE(device->Acquire().ok());
  EXPECT_TRUE(device->Poll().ok());  // a device that needs no polling
  plat::GameInputState state;
  ASSERT_TRUE(device->ReadState(&state).ok());
  EXPECT_EQ(state.x, 0);
  EXPECT_EQ(state.y, 65535);
  EXPECT_EQ(state.z, 1);
  EXPECT_EQ(state.rz, 4);
  EXPECT_EQ(state.slider[0], 5);
  EXPECT_EQ(state.slider[1], 6);
  EXPECT_EQ(state.pov[0], 9000u);
  EXPECT_EQ(state.pov[1], 0xFFFFFFFFu);
  EXPECT_EQ(state.buttons[0], 0x80);
  EXPECT_EQ(state.buttons[127], 0x01);

  // Dropping the last reference runs Release, so live returns to 0.
  device.reset();
  EXPECT_EQ(c.live, 0);  // released
}

TEST_F(Win32GameInput, TheSystemsRefusalsComeAsTheirStates) {
  ASSERT_TRUE(plat::GetGameInput().Start());
  g_controllers.push_back(Pad(L"Pad", 4));
  auto device = plat::GetGameInput().CreateDevice(Guid(4));
  ASSERT_NE(device, nullptr);
  const struct {
    HRESULT result;
    plat::GameInputStatus status;
  } cases[] = {
      {DI_OK, plat::GameInputStatus::kOk},
      {DIERR_INPUTLOST, plat::GameInputStatus::kInputLost},
      {DIERR_NOTACQUIRED, plat::GameInputStatus::kNotAcquired},
      {E_ACCESSDENIED, plat::GameInputStatus::kAccessDenied},
      {static_cast<HRESULT>(DIERR_NOTEXCLUSIVEACQUIRED), plat::GameInputStatus::kNotExclusive},
      {E_FAIL, plat::GameInputStatus::kFailed},
  };
  // Each HRESULT goes through both Acquire and SetCooperation and must give the same status; code
  // carries the raw HRESULT, with 0 for DI_OK.
  for (const auto& row : cases) {
    g_controllers[0].acquire = row.result;
    g_controllers[0].cooperation = row.result;
    const plat::GameInputResult acquired = device->Acquire();
    EXPECT_EQ(acquired.status, row.status) << std::hex << row.result;
    EXPECT_EQ(device->SetCooperation(nullptr).status, row.status);
    EXPECT_EQ(acquired.code, row.result == DI_OK ? 0u : static_cast<uint32_t>(row.result));
  }
  // A device without force feedback has nothing to take the gain with.
  EXPECT_TRUE(device->SetForceFeedbackGain(10000));
  // Unplugged: every call tells.
  g_controllers.clear();
  EXPECT_EQ(device->Poll().status, plat::GameInputStatus::kInputLost);
  plat::GameInputState state;
  EXPECT_EQ(device->ReadState(&state).status, plat::GameInputStatus::kInputLost);
}

// The program's controller list over DirectInput, as on Linux over evdev:
// names, force-feedback set-up, the state of a poll, lost input and unplug.
TEST_F(Win32GameInput, TheControllerListFollowsDirectInput) {
  GetExecBase().logLevel = 0;
  Controller wheel = Pad(L"Wheel", 11);
  wheel.force_feedback = true;
  wheel.axes.push_back({0x35, L"Z Rotation", true});
  // Controllers 10 and 12 share a name; the second one listed gets the suffix "(2)".
  g_controllers = {Pad(L"Pad", 10), wheel, Pad(L"Pad", 12)};
  ASSERT_TRUE(InitGameDevices(nullptr));
  std::vector<std::string> names;
  // The node whose successor is null ends the walk without being read.
  for (Node* n = FirstNode(&g_gameDevices); n->successor != nullptr; n = n->successor) names.push_back(n->name);
  // The force-feedback one is found first.
  EXPECT_EQ(names, (std::vector<std::string>{"Wheel", "Pad", "Pad(2)"}));
  // Controller 10, listed second after the wheel.
  Controller& pad = g_controllers[0];
  EXPECT_GE(pad.acquisitions, 1);
  EXPECT_EQ(pad.cooperation_flags, static_cast<DWORD>(DISCL_NONEXCLUSIVE | DISCL_BACKGROUND));
  EXPECT_EQ(g_controllers[1].dwords[reinterpret_cast<uintptr_t>(&DIPROP_FFGAIN)], 10000u);
  // Count 0: no gain was ever stored for the pad, since the fake refuses gain on it.
  EXPECT_EQ(pad.dwords.count(reinterpret_cast<uintptr_t>(&DIPROP_FFGAIN)), 0u);

  // The lowercase query finds "Pad", so lookup ignores case, as this test requires.
  GameDevice* d = FindGameDevice("pad");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->axisCount, 3u);
  // After sorting, X (0x30) is control 0, Y control 1 and Slider control 2, so lX, lY and
  // rglSlider[0] land there in that order.
  EXPECT_EQ(d->controls[0].usage, 0x30u);  // sorted by usage
  EXPECT_STREQ(d->controls[0].name, "X Axis");
  EXPECT_EQ(d->buttonCount, 12u);
  pad.state.lX = 100;
  pad.state.lY = 200;
  pad.state.rglSlider[0] = 300;
  pad.state.rgbButtons[1] = 0x01;
  pad.state.rgdwPOV[0] = 27000;
  pad.state.rgdwPOV[1] = 4500;
  d->poll(d);
  EXPECT_EQ(d->controls[0].value, 100);
  EXPECT_EQ(d->controls[1].value, 200);
  EXPECT_EQ(d->controls[2].value, 300);
  // Button 1 set in the state gives bit 1 of buttons[0], 0x2.
  EXPECT_EQ(d->buttons[0], 0x2u);
  // 27000 is expected as 8; the second POV, which the pad does not report (povs = 1), stays 255
  // though the state holds 4500.
  EXPECT_EQ(d->pov[0], 8);
  EXPECT_EQ(d->pov[1], 255);

  // Lost input: acquired again and read.
  pad.lost_polls = 1;
  pad.state.lX = 111;
  const int before = pad.acquisitions;
  d->poll(d);
  EXPECT_EQ(d->controls[0].value, 111);
  EXPECT_GE(pad.acquisitions, before + 1);
  // Lost and not to be had again: centred, buttons cleared.
  pad.lost_polls = 1;
  // With reacquiring refused, the axis is set to 32768, the middle of 0..65535, and buttons to 0.
  pad.acquire = DIERR_OTHERAPPHASPRIO;
  d->poll(d);
  EXPECT_EQ(d->controls[0].value, 32768);
  EXPECT_EQ(d->buttons[0], 0u);

  // Unplugged: the next refresh removes it and gives its device back.
  g_controllers.erase(g_controllers.begin() + 2);
  EXPECT_TRUE(RefreshGameDevices());
  EXPECT_EQ(FindGameDevice("pad(2)"), nullptr);
  EXPECT_FALSE(RefreshGameDevices());  // nothing changed
}

}  // namespace
