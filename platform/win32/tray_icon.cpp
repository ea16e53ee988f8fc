#include "platform/tray_icon.h"

#include <windows.h>

#include "platform/c_heap.h"
#include "platform/replaceable.h"
#include "platform/win32/text.h"

namespace plat {
namespace {

// This build shows no windows and no icon: the notification area is never
// there, and every operation on it fails, as without a display. Message
// numbers are the system's own all the same.
class NoTray final : public TrayIconService {
 public:
  uint32_t RegisterMessage(const char* name) override { return RegisterWindowMessageW(Widen(name).c_str()); }
  TrayImage* LoadIconImage(uint32_t) override { return nullptr; }
  TrayWindow* MakeMessageWindow(const char*, TrayWindowProc) override { return nullptr; }
  void DestroyMessageWindow(TrayWindow*) override {}
  bool Notify(TrayOperation, const TrayIconData&) override { return false; }
  void ShowMenu(const TrayMenuItem*, size_t, uint32_t, bool, std::function<void(uint32_t)>) override {}
  bool HostPresent() override { return false; }
};

Replaceable<TrayIconService> g_installed;

}  // namespace

TrayIconService& GetTrayIconService() { return g_installed.Get(StaticObject<NoTray>()); }

void SetTrayIconServiceForTest(TrayIconService* service) { g_installed.Set(service); }

}  // namespace plat
