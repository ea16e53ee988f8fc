/*
 * Fills the device-call table with the system's own functions and lets a test put another table in
 * its place. Devices() reads an atomic pointer and uses the system table while it is null.
 */
#include "platform/win32/device_calls.h"

#include <atomic>

namespace plat {

const DeviceCalls& SystemDeviceCalls() {
  // Built once, on first use; the entries go by position, so each function must stand where the
  // struct declares its field.
  static const DeviceCalls calls = {
      ::SetupDiClassGuidsFromNameW,
      ::SetupDiGetClassDevsW,
      ::SetupDiEnumDeviceInfo,
      ::SetupDiEnumDeviceInterfaces,
      ::SetupDiGetDeviceInterfaceDetailW,
      ::SetupDiGetDeviceRegistryPropertyW,
      ::SetupDiOpenDevRegKey,
      ::SetupDiDestroyDeviceInfoList,
      ::RegQueryValueExW,
      ::RegCloseKey,
      ::CM_Get_Parent,
      ::CM_Get_Device_IDW,
      ::CreateFileW,
      ::CloseHandle,
      ::ReadFile,
      ::WriteFile,
      ::GetOverlappedResult,
      ::CancelIoEx,
      ::HidD_GetHidGuid,
      ::HidD_GetAttributes,
      ::HidD_GetSerialNumberString,
      ::HidD_GetManufacturerString,
      ::HidD_GetProductString,
      ::HidD_GetPreparsedData,
      ::HidD_FreePreparsedData,
      ::HidD_SetFeature,
      ::HidP_GetCaps,
      ::HidP_GetButtonCaps,
      ::HidP_GetValueCaps,
  };
  return calls;
}

namespace {
std::atomic<const DeviceCalls*> g_calls{nullptr};
}

const DeviceCalls& Devices() {
  // Acquire pairs with the release store below, so any thread sees a table that a test filled
  // before setting it.
  const DeviceCalls* calls = g_calls.load(std::memory_order_acquire);
  return calls != nullptr ? *calls : SystemDeviceCalls();
}

void SetDeviceCallsForTest(const DeviceCalls* calls) { g_calls.store(calls, std::memory_order_release); }

}  // namespace plat
