/*
 * A notification area for tests in which images and windows are plain integers cast to handle
 * pointers. Shown icons live in a map keyed by the pair of window and icon id, and Notify adds,
 * changes or removes them there while counting every call. Misuses do not stop the test: they are
 * appended to faults_ for the test to check. Constructing the object installs it as the process's
 * tray service and destroying it uninstalls it, so it must outlive all tray use by the code under
 * test.
 */
#include "tests/fakes/fake_tray.h"


namespace fakes {

namespace {
constexpr uintptr_t kImageBase = 0x1000000;
}

FakeTray::FakeTray() { plat::SetTrayIconServiceForTest(this); }
FakeTray::~FakeTray() { plat::SetTrayIconServiceForTest(nullptr); }

uint32_t FakeTray::RegisterMessage(const char* name) {
  // emplace keeps an existing entry, so a name registered again gets its first number. New names
  // number from 0xC000 by the count before insertion: "A" gives 0xC000, "B" 0xC001, "A" again
  // 0xC000.
  auto found = messages_.emplace(name, 0xC000u + static_cast<uint32_t>(messages_.size()));
  return found.first->second;
}

plat::TrayImage* FakeTray::LoadIconImage(uint32_t id) {
  if (id == missing_image_) return nullptr;
  // The handle is kImageBase plus the id, which ImageId subtracts again: id 5 gives 0x1000005,
  // which gives back 5.
  return reinterpret_cast<plat::TrayImage*>(kImageBase + id);
}

uint32_t FakeTray::ImageId(const plat::TrayImage* image) {
  // A null image maps to 0, the same value Icon uses for "no image".
  return image == nullptr ? 0 : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image) - kImageBase);
}

plat::TrayWindow* FakeTray::MakeMessageWindow(const char* class_name, plat::TrayWindowProc proc) {
  // Handles start at 0x10000 and step by 0x10, so each window gets a distinct key in windows_.
  auto* window = reinterpret_cast<plat::TrayWindow*>(next_window_);
  next_window_ += 0x10;
  windows_[window] = proc;
  // Class names are kept in creation order, with null recorded as empty, and are not dropped when
  // the window is destroyed.
  window_classes_.push_back(class_name != nullptr ? class_name : "");
  ++windows_made_;
  return window;
}

void FakeTray::DestroyMessageWindow(plat::TrayWindow* window) {
  if (windows_.erase(window) != 1) faults_.push_back("a window destroyed twice or never made");
  // Icons of the destroyed window stay in icons_; only a fault is recorded.
  for (const auto& icon : icons_) {
    if (icon.first.first == window) faults_.push_back("a window destroyed with its icon shown");
  }
}

bool FakeTray::Notify(plat::TrayOperation operation, const plat::TrayIconData& data) {
  // An icon is identified by window and id together, so the same id on two windows makes two
  // icons.
  const auto key = std::make_pair(data.window, data.id);
  auto found = icons_.find(key);
  switch (operation) {
    case plat::TrayOperation::add: {
      // The counters include refused calls.
      ++adds_;
      // An add is refused when scripted to fail, when the pair is already shown, or when the
      // window was never made or is already destroyed.
      if (add_fails_ || found != icons_.end() || windows_.count(data.window) == 0) return false;
      Icon icon;
      // Only fields whose flag is set are filled; the others keep Icon's defaults.
      if (data.flags & plat::kTrayIcon) icon.image = ImageId(data.icon);
      if (data.flags & plat::kTrayTip) icon.tip = data.tip;
      if (data.flags & plat::kTrayMessage) icon.callback_message = data.callback_message;
      icons_[key] = icon;
      return true;
    }
    case plat::TrayOperation::modify:
      ++modifies_;
      if (found == icons_.end()) return false;
      if (data.flags & plat::kTrayIcon) found->second.image = ImageId(data.icon);
      if (data.flags & plat::kTrayTip) found->second.tip = data.tip;
      // A balloon is recorded only with kTrayInfo and non-empty text. Modify never changes
      // callback_message.
      if ((data.flags & plat::kTrayInfo) && data.info[0] != '\0') {
        balloons_.push_back(Balloon{data.info_title, data.info, data.info_timeout_ms, data.info_flags});
      }
      return true;
    case plat::TrayOperation::remove:
      ++removes_;
      if (remove_fails_ || found == icons_.end()) return false;
      icons_.erase(found);
      return true;
  }
  // Reached only for an operation value outside the three cases.
  return false;
}

void FakeTray::HostGoes() {
  host_present_ = false;
  // The watcher fires only when icons are shown. icons_ is left as it is.
  if (!icons_.empty() && host_gone_) host_gone_();
}

void FakeTray::ShowMenu(const plat::TrayMenuItem* items, size_t count, uint32_t default_item, bool by_position,
                        std::function<void(uint32_t)> chosen) {
  // Resets the previous menu so that no items from it carry over.
  menu_ = Menu{};
  for (size_t i = 0; i < count; ++i) menu_.items.emplace_back(items[i].command, items[i].text);
  menu_.default_item = default_item;
  menu_.by_position = by_position;
  menu_shown_ = true;
  chosen_ = std::move(chosen);
}

const FakeTray::Icon* FakeTray::OnlyIcon() const {
  return icons_.size() == 1 ? &icons_.begin()->second : nullptr;
}

intptr_t FakeTray::Click(intptr_t event) {
  if (icons_.size() != 1) {
    faults_.push_back("a click with no single icon shown");
    return -1;
  }
  plat::TrayWindow* window = icons_.begin()->first.first;
  const uint32_t id = icons_.begin()->first.second;
  const uint32_t message = icons_.begin()->second.callback_message;
  // windows_.at throws std::out_of_range when the icon's window was destroyed while the icon
  // stayed shown.
  return windows_.at(window)(window, message, id, event);
}

void FakeTray::Pick(uint32_t command) {
  if (!menu_shown_) faults_.push_back("a pick with no menu shown");
  // The callback is copied first, so that a menu shown from inside it can replace chosen_ without
  // destroying the function that is running.
  auto chosen = chosen_;
  if (chosen) chosen(command);
}

}  // namespace fakes
