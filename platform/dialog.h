// Dialog windows made from templates: a top-level window with its controls,
// a child dialog placed inside another one, and modal boxes.
//
// A control is named by its number. What the user does with a control (a
// click, a tick, a choice from a list, typing into a list's text) comes to
// the dialog's handler as a command of that number, on the GUI thread.
// Changes the program makes to a control never come back as commands, so
// filling a list never looks like a user's choice.
//
// Every call is made on the GUI thread. Dialogs live until the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

enum class ControlKind {
  group_box,    // a frame with a title around other controls
  label,        // a text
  push_button,  // a button; a click is a command
  check_box,    // a box the user ticks; each change is a command
  combo_box,    // a drop-down list with an editable text; a choice or typing is a command
  icon,         // an icon of the program's resources: `id` is the icon's number
};

// One control. Rectangles are in dialog units: a quarter of the dialog
// font's average character width across, an eighth of its height down. The
// window keeps the template's arrangement at any font: where the desktop's
// controls need more room than the template gives (a taller list, a wider
// text), the controls below move down or the units across grow, so that no
// control meets another and no text is cut.
struct ControlTemplate {
  uint32_t id;  // 0 for a control that is never addressed
  ControlKind kind;
  const char* text;  // UTF-8; null for none
  int x, y, width, height;
};

struct DialogTemplate {
  uint32_t id;          // the template's number
  const char* caption;  // UTF-8 window title; null for a child dialog
  int width, height;    // dialog units
  const ControlTemplate* controls;
  size_t control_count;
};

// The keys a handler is told about by these numbers; other keys come as
// their own key symbols.
constexpr uint32_t kKeyEscape = 27;

class Dialog;

// What a dialog's window reports, always on the GUI thread.
class DialogHandler {
 public:
  virtual ~DialogHandler() = default;
  // The user acted on control `id`.
  virtual void OnCommand(Dialog& dialog, uint32_t id) = 0;
  // A key pressed in the window or any of its controls (a child dialog's
  // keys go to its top-level window). True when handled: the control with
  // the focus then does not get it.
  virtual bool OnKey(Dialog& dialog, uint32_t key) = 0;
  // The window's close button, or the window manager closing it.
  virtual void OnClose(Dialog& dialog) = 0;
  // The window was minimized (true) or restored (false) by the user or the
  // window manager.
  virtual void OnMinimized(Dialog& dialog, bool minimized) = 0;
};

class Dialog {
 public:
  virtual ~Dialog() = default;

  // Labels, buttons, check boxes and group boxes.
  virtual void SetItemText(uint32_t id, const char* text) = 0;
  virtual void SetChecked(uint32_t id, bool checked) = 0;
  virtual bool IsChecked(uint32_t id) = 0;
  // Drop-down lists. Emptying one also empties its text; selecting -1
  // selects nothing.
  virtual void ResetCombo(uint32_t id) = 0;
  virtual void AddComboItem(uint32_t id, const char* text) = 0;
  virtual void SelectComboItem(uint32_t id, int index) = 0;
  // The selected entry, -1 when none (also while the user has typed a text
  // of his own).
  virtual int ComboSelection(uint32_t id) = 0;
  // The text of entry `index`; "" when there is no such entry.
  virtual std::string ComboItemText(uint32_t id, int index) = 0;
  virtual void EnableItem(uint32_t id, bool enabled) = 0;
  virtual bool IsItemEnabled(uint32_t id) = 0;

  // The window.
  virtual std::string Caption() = 0;
  virtual void SetCaption(const char* caption) = 0;
  // Shows the window normally (not minimized, in front, with the keyboard),
  // or hides it.
  virtual void Show(bool visible) = 0;
  // Brings a shown window to the front and gives it the keyboard; a hidden
  // one stays hidden.
  virtual void Present() = 0;
  // Ends a modal box with `result`; does nothing for other dialogs.
  virtual void EndModal(int result) = 0;
};

// What RunModal answers when the box was ended by a quit of the program.
constexpr int kModalEndedByQuit = -1;

class DialogService {
 public:
  virtual ~DialogService() = default;
  // A dialog made from `dialog`, hidden, reporting to `handler`. With a
  // parent it is a child placed at the parent's top left, and the parent is
  // sized to hold it. Null when no window can be made (no display).
  virtual Dialog* MakeDialog(const DialogTemplate& dialog, Dialog* parent, DialogHandler* handler) = 0;
  // Shows `box` centred over `owner` (may be null) and returns when its
  // handler ends it with EndModal (that result), or when a quit of the
  // program is asked for (kModalEndedByQuit; at once when one already was).
  virtual int RunModal(const DialogTemplate& box, Dialog* owner, DialogHandler* handler) = 0;
};

// On Linux: GTK windows when a display is open; without one nothing is made.
// On Windows: the dialog templates of the program's resources with the
// template's number (their sizes, controls and texts are the table's: a test
// holds them against each other); without a desktop nothing is made.
DialogService& GetDialogService();
// Replaces it (null restores the real one).
void SetDialogServiceForTest(DialogService* service);

}  // namespace plat
