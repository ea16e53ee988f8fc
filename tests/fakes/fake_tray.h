// A notification area for tests: it keeps the icons that were added, every
// change and balloon asked for, and the menu last shown, and lets a test
// click an icon or pick a menu item. Images and windows are numbers dressed
// as handles and are never dereferenced.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/tray_icon.h"

namespace fakes {

class FakeTray final : public plat::TrayIconService {
 public:
  FakeTray();  // installs itself as the process's notification area
  ~FakeTray() override;

  uint32_t RegisterMessage(const char* name) override;
  plat::TrayImage* LoadIconImage(uint32_t id) override;
  plat::TrayWindow* MakeMessageWindow(const char* class_name, plat::TrayWindowProc proc) override;
  void DestroyMessageWindow(plat::TrayWindow* window) override;
  bool Notify(plat::TrayOperation operation, const plat::TrayIconData& data) override;
  void ShowMenu(const plat::TrayMenuItem* items, size_t count, uint32_t default_item, bool by_position,
                std::function<void(uint32_t)> chosen) override;
  bool HostPresent() override { return host_present_; }
  void WatchHostGone(std::function<void()> gone) override { host_gone_ = std::move(gone); }

  // What the program sees: icons that are shown now.
  struct Icon {
    uint32_t image = 0;  // resource id of the image, 0 for none
    std::string tip;
    uint32_t callback_message = 0;
  };
  struct Balloon {
    std::string title;
    std::string text;
    uint32_t timeout_ms = 0;
    uint32_t flags = 0;
  };
  struct Menu {
    std::vector<std::pair<uint32_t, std::string>> items;
    uint32_t default_item = 0;
    bool by_position = false;
  };

  // The resource id behind an image handle (0 for null).
  static uint32_t ImageId(const plat::TrayImage* image);

  const std::map<std::pair<plat::TrayWindow*, uint32_t>, Icon>& icons() const { return icons_; }
  // The one icon shown; null when there is not exactly one.
  const Icon* OnlyIcon() const;
  const std::vector<Balloon>& balloons() const { return balloons_; }
  int adds() const { return adds_; }
  int removes() const { return removes_; }
  int modifies() const { return modifies_; }
  int windows_made() const { return windows_made_; }
  int live_windows() const { return static_cast<int>(windows_.size()); }
  const std::vector<std::string>& window_classes() const { return window_classes_; }
  const Menu* last_menu() const { return menu_shown_ ? &menu_ : nullptr; }
  // Misuses seen: a window destroyed twice or with its icon shown, a click
  // or pick with nothing to click.
  const std::vector<std::string>& faults() const { return faults_; }

  // Scripting.
  void SetHostPresent(bool present) { host_present_ = present; }
  // The notification area goes away under the icons shown.
  void HostGoes();
  void SetAddFails(bool fails) { add_fails_ = fails; }
  void SetRemoveFails(bool fails) { remove_fails_ = fails; }
  void SetMissingImage(uint32_t id) { missing_image_ = id; }
  // Sends a mouse event of the only icon to its window, as a click does.
  intptr_t Click(intptr_t event);
  // Picks the item of the last menu with this command.
  void Pick(uint32_t command);

 private:
  std::map<std::string, uint32_t> messages_;
  std::map<plat::TrayWindow*, plat::TrayWindowProc> windows_;
  std::vector<std::string> window_classes_;
  uintptr_t next_window_ = 0x10000;
  std::map<std::pair<plat::TrayWindow*, uint32_t>, Icon> icons_;
  std::vector<Balloon> balloons_;
  Menu menu_;
  bool menu_shown_ = false;
  std::function<void(uint32_t)> chosen_;
  int adds_ = 0, removes_ = 0, modifies_ = 0, windows_made_ = 0;
  bool host_present_ = true;
  std::function<void()> host_gone_;
  bool add_fails_ = false;
  bool remove_fails_ = false;
  uint32_t missing_image_ = 0;
  std::vector<std::string> faults_;
};

}  // namespace fakes
