/*
 * Tests the tray controller and its icon against a fake notification area. Minimizing adds one
 * icon with its own hidden window, and restoring removes both. The icon index picks the image,
 * tooltips are cut to fit, and a balloon is shown once per call. Clicks on the icon go to the main
 * window, or to the hidden window when there is none. The fixture resets the shared controller
 * before and after each test, so each case starts not minimized with no icon, and the prompt
 * recorder catches assert boxes that must stay empty except where a check is meant to fire.
 */
#include "app/system_tray.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/app_tray/tray_fixture.h"

namespace {

using Calls = std::vector<std::string>;

TEST_F(TrayTest, TheIconExistsExactlyWhileMinimized) {
  // Two rounds show that the icon and its hidden window are made afresh on every minimize, not
  // reused from the previous round.
  for (int round = 1; round <= 2; ++round) {
    Minimize();
    const fakes::FakeTray::Icon* icon = fake.OnlyIcon();
    ASSERT_NE(icon, nullptr);
    // The fixture resets the index to 0, which gives image 3, as the index table in the next test
    // also shows.
    EXPECT_EQ(icon->image, 3u);
    EXPECT_EQ(icon->tip, "Quorvane");
    EXPECT_EQ(icon->callback_message, tray.callback_message);
    // The callback message must be at or above the first application message; the last test shows
    // the box that appears when this check fails.
    EXPECT_GE(tray.callback_message, kFirstAppMessage);
    ASSERT_NE(tray.tray_icon(), nullptr);
    EXPECT_EQ(tray.tray_icon()->icon_data().id, kTrayIconId);
    EXPECT_FALSE(tray.tray_icon()->hidden());

    // Clearing minimized and updating is the restore path: the icon is removed, the controller
    // drops its pointer and the hidden window is destroyed.
    tray.minimized = 0;
    tray.UpdateTrayIcon();
    EXPECT_TRUE(fake.icons().empty());
    EXPECT_EQ(tray.tray_icon(), nullptr);
    // Each minimize makes a new icon with a new hidden window, and each
    // restore destroys that window.
    EXPECT_EQ(fake.windows_made(), round);
    EXPECT_EQ(fake.live_windows(), 0);
  }
  // One class name is recorded per window made, and it is the same name each round.
  EXPECT_EQ(fake.window_classes(), (std::vector<std::string>{"WC_INTERFACE_TRAY", "WC_INTERFACE_TRAY"}));
  EXPECT_TRUE(prompt.Boxes().empty());
}

TEST_F(TrayTest, TheIconIndexChoosesTheImage) {
  const struct {
    uint32_t index;
    uint32_t image;
  } cases[] = {{0, 3}, {1, 154}, {2, 160}, {3, 156}, {4, 158}, {5, 159}, {6, 3}, {0xFFFFFFFF, 3}};
  Minimize();
  for (const auto& c : cases) {
    tray.icon_index = c.index;
    // On a shown icon this changes the image in place, so OnlyIcon still finds a single icon.
    tray.ShowIconOfIndex();
    EXPECT_EQ(fake.OnlyIcon()->image, c.image) << c.index;
  }
  // The index at the time of the minimize is the first image shown.
  tray.minimized = 0;
  tray.UpdateTrayIcon();
  tray.icon_index = 5;
  Minimize();
  EXPECT_EQ(fake.OnlyIcon()->image, 159u);
  // Minimized again with the icon there: it only changes the image.
  tray.icon_index = 2;
  // Updating while minimized with an icon already there modifies its image instead of adding
  // another, so windows_made counts only the two minimizes.
  tray.UpdateTrayIcon();
  EXPECT_EQ(fake.OnlyIcon()->image, 160u);
  EXPECT_EQ(fake.windows_made(), 2);
}

TEST_F(TrayTest, IconsThatFailToLoadAreTriedAgain) {
  // When image 3 cannot be loaded, the icon is added with image 0; once the image loads, the next
  // update sets it, so a failed load is not remembered.
  fake.SetMissingImage(3);
  Minimize();
  EXPECT_EQ(fake.OnlyIcon()->image, 0u);
  fake.SetMissingImage(0);
  tray.UpdateTrayIcon();
  EXPECT_EQ(fake.OnlyIcon()->image, 3u);
}

TEST_F(TrayTest, TooltipsAreCutAtACharacterBoundary) {
  // This is a two-byte UTF-8 character, used to test where the cut falls.
  const std::string e_acute = "\xC3\xA9";
  // The tip holds 127 bytes of text, so 128 or 300 'a' both become 127, and a two-byte character
  // is kept only if all of it fits within those 127.
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"100 % (Pad)", "100 % (Pad)"},
      {"", ""},
      {std::string(127, 'a'), std::string(127, 'a')},
      {std::string(128, 'a'), std::string(127, 'a')},
      {std::string(300, 'a'), std::string(127, 'a')},
      // A two-byte character that would end at byte 128 is left out whole.
      {std::string(126, 'a') + e_acute, std::string(126, 'a')},
      {std::string(125, 'a') + e_acute, std::string(125, 'a') + e_acute},
      // A byte that is not UTF-8 is read as Latin-1.
      {"Pad \xFF", "Pad \xC3\xBF"},
  };
  // The cases run in order on one shown icon, and each SetTooltipText replaces the previous tip.
  Minimize();
  for (const auto& c : cases) {
    EXPECT_TRUE(tray.tray_icon()->SetTooltipText(c.text.c_str()));
    EXPECT_EQ(fake.OnlyIcon()->tip, c.shown) << c.text.size();
  }
  EXPECT_TRUE(prompt.Boxes().empty());
}

TEST_F(TrayTest, TooltipResultsFollowTheIconState) {
  // An icon that was never created has nothing to set, so the call reports failure.
  CSystemTray never_created;
  EXPECT_FALSE(never_created.SetTooltipText("x"));

  // With adding made to fail, the icon object still exists, but it is hidden, marked removed and
  // flagged add_failed.
  fake.SetAddFails(true);
  Minimize();
  CSystemTray& icon = *tray.tray_icon();
  EXPECT_TRUE(icon.hidden());
  EXPECT_TRUE(icon.removed());
  EXPECT_TRUE(icon.add_failed());
  const int modifies = fake.modifies();
  // Hidden: only the icon data changes.
  EXPECT_TRUE(icon.SetTooltipText("Tovrinax Quorvane"));
  EXPECT_STREQ(icon.icon_data().tip, "Tovrinax Quorvane");
  tray.icon_index = 4;
  tray.ShowIconOfIndex();
  EXPECT_EQ(fake.modifies(), modifies);
  // Nothing to remove.
  EXPECT_TRUE(icon.RemoveIcon());
  EXPECT_FALSE(icon.add_failed());
  tray.minimized = 0;
  // Restoring then makes no remove call, yet the hidden window is still destroyed.
  tray.UpdateTrayIcon();
  EXPECT_EQ(fake.removes(), 0);
  EXPECT_EQ(fake.live_windows(), 0);
}

TEST_F(TrayTest, AFailedRemovalLeavesTheIconShown) {
  Minimize();
  fake.SetRemoveFails(true);
  // A failed removal returns false and leaves the icon marked as shown, so a later RemoveIcon
  // tries again and succeeds.
  EXPECT_FALSE(tray.tray_icon()->RemoveIcon());
  EXPECT_FALSE(tray.tray_icon()->removed());
  fake.SetRemoveFails(false);
  EXPECT_TRUE(tray.tray_icon()->RemoveIcon());
  EXPECT_TRUE(fake.icons().empty());
}

TEST_F(TrayTest, ABalloonIsShownOncePerAsking) {
  Minimize();
  CSystemTray& icon = *tray.tray_icon();
  // The device name becomes the balloon title, while the text, the ten-second timeout and the
  // warning flag are fixed.
  EXPECT_TRUE(icon.ShowBalloon("Pad(2)"));
  ASSERT_EQ(fake.balloons().size(), 1u);
  const fakes::FakeTray::Balloon& shown = fake.balloons()[0];
  EXPECT_EQ(shown.title, "Pad(2)");
  EXPECT_EQ(shown.text, "Battery Level is Low");
  EXPECT_EQ(shown.timeout_ms, 10000u);
  EXPECT_EQ(shown.flags, plat::kTrayInfoWarning);

  // Later changes do not bring it back.
  icon.SetTooltipText("0 % (Pad(2))");
  tray.icon_index = 1;
  tray.ShowIconOfIndex();
  tray.UpdateTrayIcon();
  EXPECT_EQ(fake.balloons().size(), 1u);
  // After showing, the info text in the icon data is cleared, so later tooltip or image updates
  // that resend the data bring up no balloon.
  EXPECT_STREQ(icon.icon_data().info, "");

  // A null name gives an empty title rather than a failure.
  EXPECT_TRUE(icon.ShowBalloon(nullptr));
  ASSERT_EQ(fake.balloons().size(), 2u);
  EXPECT_EQ(fake.balloons()[1].title, "");

  // A long device name is cut to 63 bytes, without a box.
  EXPECT_TRUE(icon.ShowBalloon(std::string(80, 'P').c_str()));
  ASSERT_EQ(fake.balloons().size(), 3u);
  EXPECT_EQ(fake.balloons()[2].title, std::string(63, 'P'));
  EXPECT_TRUE(prompt.Boxes().empty());

  // With balloons disallowed, ShowBalloon returns false and sends nothing.
  icon.set_balloons_allowed(false);
  EXPECT_FALSE(icon.ShowBalloon("Pad"));
  EXPECT_EQ(fake.balloons().size(), 3u);
}

TEST_F(TrayTest, ALeftClickRestoresTheMainWindow) {
  RecordingWindow window;
  // The main window's "Restore": not minimized, icon gone, window shown.
  window.on_command = [this](uint32_t command) {
    if (command != kCommandRestore) return;
    tray.minimized = 0;
    tray.UpdateTrayIcon();
    tray.ShowMainWindow();
  };
  Minimize(&window);
  // A left click brings the main window to the front and then sends Restore (32771); Click returns
  // 1 because the event is handled.
  EXPECT_EQ(fake.Click(plat::kTrayLeftButtonUp), 1);
  EXPECT_EQ(window.calls, (Calls{"front", "command 32771", "show"}));
  EXPECT_TRUE(fake.icons().empty());
  EXPECT_EQ(tray.tray_icon(), nullptr);
}

TEST_F(TrayTest, ARightClickOpensTheMenuWithItsCommands) {
  RecordingWindow window;
  Minimize(&window);
  // A right click brings the window to the front and opens the menu, but sends no command until an
  // item is picked.
  EXPECT_EQ(fake.Click(plat::kTrayRightButtonUp), 1);
  ASSERT_NE(fake.last_menu(), nullptr);
  const fakes::FakeTray::Menu& menu = *fake.last_menu();
  using Item = std::pair<uint32_t, std::string>;
  EXPECT_EQ(menu.items, (std::vector<Item>{{32780, "Assistance"},
                                           {32781, "Ostrel"},
                                           {32771, "Restore"},
                                           {32779, "About"},
                                           {32772, "Exit"}}));
  // "Assistance", the first item, is drawn as default.
  EXPECT_TRUE(menu.by_position);
  EXPECT_EQ(menu.default_item, 0u);
  EXPECT_EQ(window.calls, (Calls{"front"}));
  // Each picked item reaches the main window as a command, in the order picked.
  for (uint32_t command : {kCommandAssistance, kCommandOstrel, kCommandAbout, kCommandExit}) fake.Pick(command);
  EXPECT_EQ(window.calls, (Calls{"front", "command 32780", "command 32781", "command 32779", "command 32772"}));
}

TEST_F(TrayTest, OtherEventsAndMessagesAreIgnored) {
  RecordingWindow window;
  Minimize(&window);
  CSystemTray& icon = *tray.tray_icon();
  // Messages are fed straight to the static window procedure of the icon's hidden window.
  plat::TrayWindow* hidden = icon.hidden_window();
  const struct {
    uint32_t message;
    uintptr_t id;
    intptr_t event;
    intptr_t result;
  } cases[] = {
      {tray.callback_message, kTrayIconId, 0x0200, 1},                       // mouse move: handled, nothing done
      {tray.callback_message, kTrayIconId, 0x0203, 1},                       // double click
      {tray.callback_message, 7, plat::kTrayLeftButtonUp, 0},                // another icon's id
      {tray.callback_message + 1, kTrayIconId, plat::kTrayLeftButtonUp, 0},  // another message
  };
  for (const auto& c : cases) {
    // Only the icon's callback message with its own id is handled: other events there return 1 and
    // do nothing, while another id or another message returns 0.
    EXPECT_EQ(CSystemTray::WindowProc(hidden, c.message, c.id, c.event), c.result) << c.event;
  }
  EXPECT_TRUE(window.calls.empty());
  EXPECT_EQ(fake.last_menu(), nullptr);
  // The high word of lParam does not matter.
  EXPECT_EQ(CSystemTray::WindowProc(hidden, tray.callback_message, kTrayIconId,
                                    plat::kTrayRightButtonUp | 0x70000),
            1);
  EXPECT_NE(fake.last_menu(), nullptr);
}

TEST_F(TrayTest, WithoutAMainWindowClicksGoToTheHiddenWindow) {
  // With no main window, clicks and picks go to the hidden window, and even Exit leaves the icon
  // in place.
  Minimize(nullptr);
  // Commands to the hidden window get its default handling: nothing.
  EXPECT_EQ(fake.Click(plat::kTrayLeftButtonUp), 1);
  EXPECT_EQ(fake.Click(plat::kTrayRightButtonUp), 1);
  ASSERT_NE(fake.last_menu(), nullptr);
  fake.Pick(kCommandExit);
  EXPECT_NE(fake.OnlyIcon(), nullptr);

  CSystemTray nothing_made;
  // An icon that was never created has no window to route a click to, so the notification returns
  // 0.
  EXPECT_EQ(nothing_made.OnTrayNotification(plat::kTrayLeftButtonUp), 0);
}

TEST_F(TrayTest, TheMainWindowHidesOnlyWhereTheIconCanBeSeen) {
  const struct {
    int minimized;
    bool host;
    Calls calls;
  } cases[] = {{1, true, {"hide"}}, {1, false, {}}, {0, true, {"show"}}, {0, false, {"show"}}};
  for (const auto& c : cases) {
    RecordingWindow window;
    fake.SetHostPresent(c.host);
    tray.main_window = &window;
    tray.minimized = c.minimized;
    tray.ShowMainWindow();
    EXPECT_EQ(window.calls, c.calls) << c.minimized << c.host;
  }
  tray.main_window = nullptr;
  tray.ShowMainWindow();  // no window: nothing to do
}

TEST_F(TrayTest, ChecksShowTheAreasBox) {
  CSystemTray icon;
  // 0x7FFF is below the first application message, so the callback check shows a box, yet Create
  // still returns true.
  EXPECT_TRUE(icon.Create(nullptr, nullptr, 0x7FFF, "Quorvane", nullptr));
  CSystemTray second;
  // A 129-character tip fails the length check and shows a box, but the tip is still stored, cut
  // to 127 characters.
  EXPECT_TRUE(second.Create(nullptr, nullptr, 0x8000, std::string(129, 'Q').c_str(), nullptr));
  const auto boxes = prompt.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  // Each box text starts with a header line, a rule of 59 underscores and blank lines, then gives
  // the condition, the message and the source place.
  const std::string rule = "Mirrane Assert Box\n" + std::string(59, '_') + "\n\n\n";
  EXPECT_EQ(boxes[0].text, rule +
                               "Cond : uCallbackMessage >= WM_APP\nMessage : Error\n\n"
                               "In file : SystemTray, at line : 244");
  EXPECT_EQ(boxes[1].text, rule +
                               "Cond : _tcslen(szToolTip) <= m_nMaxTooltipLength\nMessage : Error\n\n"
                               "In file : SystemTray, at line : 248");
  EXPECT_EQ(m_nMaxTooltipLength, 128u);
  EXPECT_EQ(std::string(second.icon_data().tip), std::string(127, 'Q'));
}

}  // namespace
