// The GTK dialogs: controls made from a template, the program's own changes
// that never come back as commands while the user's do, a list refilled
// from its own command, and the window's keys, closing, minimizing and
// modal boxes.
#include "platform/dialog.h"

#include <gtest/gtest.h>

#include <gdk/gdkx.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/unit/platform_gtk/display_fixture.h"

namespace {

using plat::ControlKind;

constexpr uint32_t kLabel = 10, kButton = 11, kCheck = 12, kCombo = 13, kOk = 1;

constexpr plat::ControlTemplate kControls[] = {
    {0, ControlKind::group_box, "Group", 2, 2, 150, 80},
    {kLabel, ControlKind::label, "Label", 8, 12, 60, 10},
    {kButton, ControlKind::push_button, "Button", 80, 10, 50, 14},
    {kCheck, ControlKind::check_box, "Check", 8, 30, 80, 10},
    {kCombo, ControlKind::combo_box, nullptr, 8, 46, 90, 60},
};
const plat::DialogTemplate kWindow = {500, "Test window", 160, 90, nullptr, 0};
const plat::DialogTemplate kChild = {501, nullptr, 160, 90, kControls, std::size(kControls)};
constexpr plat::ControlTemplate kBoxControls[] = {{kOk, ControlKind::push_button, "OK", 10, 10, 40, 14}};
const plat::DialogTemplate kBox = {502, "Test box", 80, 40, kBoxControls, std::size(kBoxControls)};

// Records what the window reports; a command of the list refills it, as the
// settings dialog does.
class Recorder final : public plat::DialogHandler {
 public:
  void OnCommand(plat::Dialog& dialog, uint32_t id) override {
    events.push_back("command " + std::to_string(id) + " " + std::to_string(dialog.ComboSelection(kCombo)));
    if (id == kCombo && refill) {
      dialog.ResetCombo(kCombo);
      for (const char* item : {"one", "two", "three"}) dialog.AddComboItem(kCombo, item);
      dialog.SelectComboItem(kCombo, 2);
    }
    if (id == kOk) dialog.EndModal(7);
  }
  bool OnKey(plat::Dialog&, uint32_t key) override {
    events.push_back("key " + std::to_string(key));
    return key == plat::kKeyEscape;
  }
  void OnClose(plat::Dialog&) override { events.push_back("close"); }
  void OnMinimized(plat::Dialog& dialog, bool minimized) override {
    events.push_back(minimized ? "minimized" : "restored");
    if (minimized && hide_when_minimized) dialog.Show(false);
  }

  std::vector<std::string> events;
  bool refill = false;
  bool hide_when_minimized = false;  // as the program does with a notification area
};

using Events = std::vector<std::string>;

class DialogGtk : public OnDisplay {
 protected:
  static void SetUpTestSuite() {
    OnDisplay::SetUpTestSuite();
    plat::DialogService& service = plat::GetDialogService();
    window_ = service.MakeDialog(kWindow, nullptr, &window_events_);
    child_ = service.MakeDialog(kChild, window_, &child_events_);
    ASSERT_NE(window_, nullptr);
    ASSERT_NE(child_, nullptr);
  }
  void SetUp() override {
    window_events_.events.clear();
    child_events_.events.clear();
    child_events_.refill = false;
  }
  static GtkEntry* ComboEntry() { return GTK_ENTRY(gtk_bin_get_child(GTK_BIN(FindControl(kCombo)))); }

  static plat::Dialog* window_;
  static plat::Dialog* child_;
  static Recorder window_events_;
  static Recorder child_events_;
};
plat::Dialog* DialogGtk::window_ = nullptr;
plat::Dialog* DialogGtk::child_ = nullptr;
Recorder DialogGtk::window_events_;
Recorder DialogGtk::child_events_;

TEST_F(DialogGtk, TheProgramsChangesAreNeverReported) {
  child_->SetItemText(kLabel, "0.35");
  child_->SetChecked(kCheck, true);
  child_->SetChecked(kCheck, false);
  child_->SetChecked(kCheck, true);
  child_->ResetCombo(kCombo);
  child_->AddComboItem(kCombo, "None");
  child_->AddComboItem(kCombo, "Game device");
  child_->SelectComboItem(kCombo, 1);
  child_->SelectComboItem(kCombo, -1);
  child_->SelectComboItem(kCombo, 0);
  child_->SetItemText(kCombo, "typed by the program");
  child_->ResetCombo(kCombo);
  child_->EnableItem(kCombo, false);
  child_->EnableItem(kCombo, true);
  RunPosted();
  EXPECT_EQ(child_events_.events, Events{});
  EXPECT_EQ(window_events_.events, Events{});

  EXPECT_EQ(gtk_label_get_text(GTK_LABEL(FindControl(kLabel))), std::string("0.35"));
  EXPECT_TRUE(child_->IsChecked(kCheck));
  // Emptying a list empties its text too.
  EXPECT_EQ(gtk_entry_get_text(ComboEntry()), std::string(""));
  EXPECT_EQ(child_->ComboSelection(kCombo), -1);
  EXPECT_EQ(child_->ComboItemText(kCombo, 0), "");
}

TEST_F(DialogGtk, TheUsersActionsAreReported) {
  child_->ResetCombo(kCombo);
  child_->AddComboItem(kCombo, "None");
  child_->AddComboItem(kCombo, "Game device");
  child_->SetChecked(kCheck, false);
  gtk_button_clicked(GTK_BUTTON(FindControl(kButton)));
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(FindControl(kCheck)), TRUE);
  gtk_combo_box_set_active(GTK_COMBO_BOX(FindControl(kCombo)), 1);
  EXPECT_EQ(child_->ComboItemText(kCombo, 1), "Game device");
  EXPECT_EQ(gtk_entry_get_text(ComboEntry()), std::string("Game device"));
  gtk_entry_set_text(ComboEntry(), "Ga");  // typing: no entry is selected
  EXPECT_EQ(child_events_.events,
            (Events{"command 11 -1", "command 12 -1", "command 13 1", "command 13 -1"}));
  EXPECT_TRUE(child_->IsChecked(kCheck));
}

TEST_F(DialogGtk, AListRefilledFromItsOwnCommandReportsOnce) {
  child_->ResetCombo(kCombo);
  child_->AddComboItem(kCombo, "a");
  child_->AddComboItem(kCombo, "b");
  child_events_.refill = true;
  gtk_combo_box_set_active(GTK_COMBO_BOX(FindControl(kCombo)), 0);
  EXPECT_EQ(child_events_.events, Events{"command 13 0"});
  EXPECT_EQ(child_->ComboSelection(kCombo), 2);
  EXPECT_EQ(child_->ComboItemText(kCombo, 2), "three");
  EXPECT_EQ(gtk_entry_get_text(ComboEntry()), std::string("three"));
}

TEST_F(DialogGtk, KeysClosingAndMinimizingGoToTheTopLevelHandler) {
  window_->Show(true);
  RunUntil([] { return FindWindow("Test window") != nullptr && gtk_widget_get_mapped(GTK_WIDGET(FindWindow("Test window"))); });
  GtkWidget* top = GTK_WIDGET(FindWindow("Test window"));
  // The window can be minimized, not maximized.
  EXPECT_EQ(FrameButtons(GTK_WINDOW(top)), "minimize");
  // A key pressed in a control of the child reaches the window's handler
  // first; only Escape is taken.
  gtk_widget_grab_focus(FindControl(kCheck));
  for (guint key : {GDK_KEY_Escape, GDK_KEY_a}) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(top)));
    event->key.keyval = key;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  gtk_window_close(GTK_WINDOW(top));  // the close button: the window stays
  RunPosted();
  EXPECT_TRUE(gtk_widget_get_visible(top));

  gtk_window_iconify(GTK_WINDOW(top));
  RunUntil([&] { return window_events_.events.size() >= 4; });
  window_->Show(true);  // shown normally again
  RunUntil([&] { return window_events_.events.size() >= 5; });
  EXPECT_EQ(window_events_.events,
            (Events{"key 27", "key " + std::to_string(GDK_KEY_a), "close", "minimized", "restored"}));
  EXPECT_EQ(child_events_.events, Events{});

  // Hidden and shown by the program: nothing is reported.
  window_->Show(false);
  window_->Show(true);
  RunUntil([&] { return gtk_widget_get_mapped(top); });
  RunPosted();
  EXPECT_EQ(window_events_.events.size(), 5u);

  // Hidden when minimized, as the program does when it goes into the
  // notification area, then shown: it comes back to be seen, not minimized.
  auto iconified = [&] {
    return (gdk_window_get_state(gtk_widget_get_window(top)) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  };
  window_events_.hide_when_minimized = true;
  // Minimized by the window manager, as a user does it.
  const std::string minimize =
      "xdotool windowminimize " + std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(top)));
  ASSERT_EQ(std::system(minimize.c_str()), 0);
  RunUntil([&] { return window_events_.events.size() >= 6 && !gtk_widget_get_mapped(top); });
  RunUntil([&] { return !iconified(); });
  window_->Present();  // as a click on the notification-area icon does
  window_->Show(true);
  RunUntil([&] { return gtk_widget_get_mapped(top) && !iconified(); });
  window_events_.hide_when_minimized = false;
  EXPECT_EQ(window_events_.events.at(5), "minimized");
  window_->SetCaption("Renamed (version 0.35)");
  EXPECT_EQ(window_->Caption(), "Renamed (version 0.35)");
  EXPECT_EQ(child_->Caption(), "");
  window_->SetCaption("Test window");
  window_->Show(false);
}

TEST_F(DialogGtk, AModalBoxEndsByItsHandlerOrByAQuit) {
  Recorder box;
  std::string buttons = "(not shown)";
  Later(50, [&] {
    buttons = FrameButtons(FindWindow("Test box"));
    gtk_button_clicked(GTK_BUTTON(FindControl(kOk)));
  });
  EXPECT_EQ(plat::GetDialogService().RunModal(kBox, window_, &box), 7);
  EXPECT_EQ(buttons, "");  // neither minimized nor maximized

  // A termination signal while the box is open answers it; the program's
  // loop then ends at once.
  Recorder ignoring;
  Later(50, [] { raise(SIGTERM); });
  EXPECT_EQ(plat::GetDialogService().RunModal(kBox, nullptr, &ignoring), plat::kModalEndedByQuit);
  EXPECT_EQ(plat::RunMessageLoop(), 1);

  // A box opened after a quit was asked for is not shown.
  plat::QuitMessageLoop(0);
  EXPECT_EQ(plat::GetDialogService().RunModal(kBox, nullptr, &ignoring), plat::kModalEndedByQuit);
  EXPECT_EQ(plat::RunMessageLoop(), 0);
  EXPECT_EQ(ignoring.events, Events{});
}

}  // namespace
