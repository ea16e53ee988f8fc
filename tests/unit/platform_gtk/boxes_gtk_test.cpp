// The boxes and the bell on a desktop: a message box and the assertion box
// as dialogs (the latter also asked from another thread) with the icon of
// their kind, both answered by a termination signal, and the bell of the
// display.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "Exec/log.h"
#include "platform/beep.h"
#include "platform/message_box.h"
#include "tests/unit/platform_gtk/bell_watch.h"
#include "tests/unit/platform_gtk/display_fixture.h"

namespace {

using BoxesGtk = OnDisplay;

GtkWidget* FindButton(GtkWidget* window, const std::string& label) {
  return FindWidget(window, [&](GtkWidget* w) {
    const char* text = GTK_IS_BUTTON(w) ? gtk_button_get_label(GTK_BUTTON(w)) : nullptr;
    return text != nullptr && label == text;
  });
}

// Clicks the button `label` of the box titled `title` once it is shown,
// looking every 50 ms for at most `tries` times (a minute); `clicked` is set
// when it did.
void ClickWhenShown(const char* title, const char* label, int tries = 1200, bool* clicked = nullptr) {
  Later(50, [=] {
    GtkWindow* box = FindWindow(title);
    GtkWidget* button = box != nullptr && gtk_widget_get_mapped(GTK_WIDGET(box)) ? FindButton(GTK_WIDGET(box), label)
                                                                                  : nullptr;
    if (button != nullptr) {
      if (clicked != nullptr) *clicked = true;
      gtk_button_clicked(GTK_BUTTON(button));
    } else if (tries > 0) {
      ClickWhenShown(title, label, tries - 1, clicked);
    }
  });
}

// Sends SIGTERM once the box titled `title` is shown (or after a minute
// without it). A box the signal leaves open is answered with `fallback`
// 20 s later, so that it fails the test instead of hanging it.
void TerminateWhenShown(const char* title, const char* fallback, int tries = 1200) {
  Later(50, [=] {
    GtkWindow* box = FindWindow(title);
    if ((box == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(box))) && tries > 0) {
      TerminateWhenShown(title, fallback, tries - 1);
      return;
    }
    raise(SIGTERM);
    Later(20000, [=] { ClickWhenShown(title, fallback); });
  });
}

// The icon of a box's kind, and a frame without minimize or maximize.
TEST_F(BoxesGtk, BoxesShowTheIconOfTheirKind) {
  const struct {
    uint32_t type;
    const char* icon;
  } cases[] = {
      {plat::kBoxIconError, "dialog-error"},
      {plat::kBoxIconWarning, "dialog-warning"},
      {plat::kBoxIconQuestion, "dialog-question"},
      {plat::kBoxIconInformation, "dialog-information"},
      {0, ""},
  };
  static std::vector<std::string> seen;
  // The theme icon of the box titled `title`, "" for none.
  auto icon = [](const char* title) {
    GtkWidget* image = FindWidget(GTK_WIDGET(FindWindow(title)), [](GtkWidget* w) { return GTK_IS_IMAGE(w); });
    const char* name = nullptr;
    if (image != nullptr) gtk_image_get_icon_name(GTK_IMAGE(image), &name, nullptr);
    return std::string(name != nullptr ? name : "");
  };
  for (const auto& c : cases) {
    Later(50, [=] {
      seen.push_back(icon("Kind") + ", buttons: " + FrameButtons(FindWindow("Kind")));
      ClickWhenShown("Kind", "_OK");
    });
    EXPECT_EQ(plat::ShowMessageBox("text", "Kind", plat::kBoxOk | c.type), plat::kAnswerOk);
    EXPECT_EQ(seen.back(), std::string(c.icon) + ", buttons: ") << c.icon;
  }
  Later(50, [=] {
    seen.push_back(icon("Mirrane assert !"));
    ClickWhenShown("Mirrane assert !", "_Cancel");
  });
  EXPECT_FALSE(AssertBox("Exec\\Memory", 12, "FALSE", "an error"));
  EXPECT_EQ(seen.back(), "dialog-error");
}

TEST_F(BoxesGtk, AMessageBoxIsAnsweredByTheUserOrBySignalsWithNo) {
  ClickWhenShown("Question", "_Yes");
  EXPECT_EQ(plat::ShowMessageBox("Download it now?", "Question", plat::kBoxYesNo | plat::kBoxIconQuestion),
            plat::kAnswerYes);

  TerminateWhenShown("Question", "_Yes");
  EXPECT_EQ(plat::ShowMessageBox("Download it now?", "Question", plat::kBoxYesNo | plat::kBoxIconQuestion),
            plat::kAnswerNo);
  EXPECT_EQ(plat::RunMessageLoop(), 1);
}

TEST_F(BoxesGtk, TheAssertionBoxOffersRetryOnAnyThreadAndASignalCancelsIt) {
  ClickWhenShown("Mirrane assert !", "_Retry");
  EXPECT_TRUE(AssertBox("Exec\\Memory", 12, "FALSE", "on the GUI thread"));

  std::atomic<int> answer{-1};
  std::thread worker([&] { answer = AssertBox("Task_PC", 34, "FALSE", "on a worker") ? 1 : 0; });
  ClickWhenShown("Mirrane assert !", "_Retry");
  RunUntil([&] { return answer.load() != -1; });
  worker.join();
  EXPECT_EQ(answer.load(), 1);

  TerminateWhenShown("Mirrane assert !", "_Retry");
  EXPECT_FALSE(AssertBox("Task_PC", 56, "FALSE", "answered by the signal"));
  EXPECT_EQ(plat::RunMessageLoop(), 1);

  // Asked from a worker, the box runs from the GUI thread's loop: a signal
  // answers it there too, and then ends the loop.
  answer = -1;
  std::thread asker([&] { answer = AssertBox("Task_PC", 78, "FALSE", "a worker's, answered by the signal") ? 1 : 0; });
  TerminateWhenShown("Mirrane assert !", "_Retry");
  EXPECT_EQ(plat::RunMessageLoop(), 1);
  asker.join();
  EXPECT_EQ(answer.load(), 0);

  // The GUI thread is busy (as when it waits for a lock the worker holds):
  // the worker's box is given up after a while and answered Cancel, and is
  // not shown later.
  answer = -1;
  std::thread blocked([&] { answer = AssertBox("Task_PC", 90, "FALSE", "never taken") ? 1 : 0; });
  blocked.join();
  EXPECT_EQ(answer.load(), 0);
  static bool shown_late = false;
  ClickWhenShown("Mirrane assert !", "_Retry", 20, &shown_late);
  RunPosted();  // a box shown now would stay until the click
  EXPECT_FALSE(shown_late);
}

TEST_F(BoxesGtk, TheBeepRingsTheDisplaysBellFromAnyThread) {
  BellWatch bell;
  ASSERT_TRUE(bell.ok());
  int rings = 0;
  plat::GetBeeper().Beep();
  RunUntil([&] { return (rings += bell.Rings()) >= 1; });
  std::thread([] { plat::GetBeeper().Beep(); }).join();
  RunUntil([&] { return (rings += bell.Rings()) >= 2; });
  EXPECT_EQ(rings, 2);
}

}  // namespace
