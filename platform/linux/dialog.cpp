#include "platform/dialog.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <map>
#include <vector>

#include "platform/c_heap.h"
#include "platform/display.h"
#include "platform/linux/modal_dialog.h"
#include "platform/linux/program_folder.h"
#include "platform/replaceable.h"

namespace plat {
namespace {

// The response that ends a box's run when its handler ends it, and the one
// a quit of the program ends it with.
constexpr int kResponseEnded = GTK_RESPONSE_ACCEPT;
constexpr int kResponseQuit = GTK_RESPONSE_CANCEL;

// Dialog units in pixels, from the dialog font as a template's layout
// expects: across, a quarter of the average width of the 52 letters; down,
// an eighth of the font's line height. Across may be widened so that every
// text fits its control (see Measure).
struct BaseUnits {
  double x = 6;
  int y = 13;
  int Across(int units) const { return static_cast<int>(units * x / 4 + 0.5); }
  int Down(int units) const { return (units * y + 4) / 8; }
};

BaseUnits UnitsOf(GtkWidget* widget) {
  PangoLayout* layout =
      gtk_widget_create_pango_layout(widget, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  g_object_unref(layout);
  BaseUnits units;
  if (width > 0) units.x = (width / 26 + 1) / 2;  // rounded as the template's font is
  if (height > 0) units.y = height;
  return units;
}

// A template's control as the layout places it. Its rows in the template
// run from `top` to `bottom` in dialog units (a combo box's template height
// counts its open list: the closed one is taken as kClosedListUnits); its
// place on the window is x, y, width, height in pixels.
struct Placed {
  const ControlTemplate* t;
  GtkWidget* widget;
  int top, bottom;
  int x = 0, y = 0, width = 0, height = 0;
  int natural_height = 0;           // what GTK needs
  const Placed* group = nullptr;    // the innermost group box around it
  const Placed* partner = nullptr;  // for a label: the control beside it on its row
  bool done = false;
};

constexpr int kClosedListUnits = 12;
// The most room kept between a control and the one below it, when the
// controls' own heights leave less than the template does.
constexpr int kRowGapUnits = 2;

bool Inside(const Placed& inner, const Placed& group) {
  const ControlTemplate& g = *group.t;
  return &inner != &group && inner.t->x >= g.x && inner.t->x + inner.t->width <= g.x + g.width &&
         inner.top >= g.y && inner.bottom <= g.y + g.height;
}

bool MeetAcross(const Placed& a, const Placed& b) { return a.x < b.x + b.width && b.x < a.x + a.width; }

// Where the rows below may start: a group box reaches below its lowest
// content by the template's margin there.
int BottomOf(const Placed& p, const std::vector<Placed>& all, const BaseUnits& units) {
  int bottom = p.y + p.height;  // at least the template's height
  if (p.t->kind != ControlKind::group_box) return bottom;
  int lowest = p.top;  // in the template
  int content = 0;     // on the window
  for (const Placed& c : all) {
    if (!c.done || !Inside(c, p)) continue;
    lowest = std::max(lowest, c.bottom);
    content = std::max(content, c.y + c.height);
  }
  if (content > 0) bottom = std::max(bottom, content + units.Down(p.bottom - lowest));
  return bottom;
}

// Widens `units` so that no text is wider than its control (a font's letters
// are not all as wide against its average as the template's font's), and
// sizes the controls: the template's width; the template's height or, when
// GTK needs more, GTK's.
void Measure(std::vector<Placed>& all, BaseUnits& units) {
  for (Placed& p : all) {
    gtk_widget_show(p.widget);  // a hidden widget needs no room
    const ControlKind k = p.t->kind;
    if (p.t->width <= 0 || k == ControlKind::combo_box || k == ControlKind::icon) continue;
    int needed = 0;
    gtk_widget_get_preferred_width(p.widget, &needed, nullptr);
    units.x = std::max(units.x, 4.0 * (needed + 1) / p.t->width);  // a pixel for the rounding
  }
  for (Placed& p : all) {
    // Both edges scaled, so that controls that touch in the template touch
    // on the window.
    p.x = units.Across(p.t->x);
    p.width = units.Across(p.t->x + p.t->width) - p.x;
    gtk_widget_set_size_request(p.widget, p.width, -1);
    gtk_widget_get_preferred_height(p.widget, &p.natural_height, nullptr);
    p.height = std::max(p.height, p.natural_height);
  }
}

// Places the controls from their template rectangles scaled by `units`,
// with the heights GTK needs: a control starts below every control above
// it in the template that it meets across, with at most kRowGapUnits
// between them; a group box holds its contents and takes them along when it
// moves; a label stands centred on the control beside it. Returns the
// height the controls take, bottom margin included.
int LayOut(std::vector<Placed>& all, const BaseUnits& units, int dialog_height) {
  for (Placed& p : all) {
    for (const Placed& g : all) {
      if (g.t->kind == ControlKind::group_box && Inside(p, g) &&
          (p.group == nullptr || Inside(g, *p.group))) {
        p.group = &g;
      }
    }
  }
  for (Placed& p : all) {
    if (p.t->kind != ControlKind::label) continue;
    for (const Placed& q : all) {
      const ControlKind k = q.t->kind;
      if (k == ControlKind::label || k == ControlKind::group_box || k == ControlKind::icon) continue;
      if (q.top < p.bottom && p.top < q.bottom && !MeetAcross(p, q)) {
        p.partner = &q;
        p.height = p.natural_height;  // its text, level with the text beside it
        break;
      }
    }
  }
  // Top to bottom; a label right after the control it is centred on.
  std::vector<Placed*> order;
  for (Placed& p : all) order.push_back(&p);
  auto row = [](const Placed* p) { return p->partner != nullptr ? p->partner->top : p->top; };
  auto rank = [](const Placed* p) {
    return p->t->kind == ControlKind::group_box ? 0 : (p->partner != nullptr ? 2 : 1);
  };
  std::stable_sort(order.begin(), order.end(), [&](const Placed* a, const Placed* b) {
    return row(a) != row(b) ? row(a) < row(b) : rank(a) < rank(b);
  });
  int extent = 0;
  int template_extent = 0;
  for (Placed* p : order) {
    if (p->partner != nullptr && p->partner->done) {
      p->y = p->partner->y + (p->partner->height - p->height) / 2;
    } else {
      int y = units.Down(p->t->y);
      if (p->group != nullptr) y += p->group->y - units.Down(p->group->t->y);
      for (const Placed& q : all) {
        if (!q.done || q.bottom > p->top || !MeetAcross(q, *p)) continue;
        if (q.t->kind == ControlKind::group_box && Inside(*p, q)) continue;
        y = std::max(y, BottomOf(q, all, units) + std::min(units.Down(p->top - q.bottom), units.Down(kRowGapUnits)));
      }
      p->y = y;
    }
    p->done = true;
  }
  for (Placed& p : all) {
    if (p.t->kind == ControlKind::group_box) p.height = BottomOf(p, all, units) - p.y;
  }
  for (Placed& p : all) {
    extent = std::max(extent, p.y + p.height);
    template_extent = std::max(template_extent, p.bottom);
  }
  return std::max(units.Down(dialog_height), extent + units.Down(std::max(0, dialog_height - template_extent)));
}

class GtkDialogWindow final : public Dialog {
 public:
  // A top-level window (`window` a GtkWindow or, for a box, a GtkDialog)
  // whose controls go into `root`, or a child inside `parent`.
  GtkDialogWindow(const DialogTemplate& dialog, GtkWidget* window, GtkDialogWindow* parent,
                  DialogHandler* handler, bool modal)
      : handler_(handler), modal_(modal), child_(parent != nullptr) {
    toplevel_ = parent != nullptr ? parent->toplevel_ : window;
    units_ = UnitsOf(toplevel_);
    root_ = gtk_fixed_new();
    std::vector<Placed> placed;
    for (size_t i = 0; i < dialog.control_count; ++i) placed.push_back(AddControl(dialog.controls[i]));
    Measure(placed, units_);
    const int height = LayOut(placed, units_, dialog.height);
    for (const Placed& p : placed) {
      gtk_widget_set_size_request(p.widget, p.width, p.height);
      gtk_fixed_put(GTK_FIXED(root_), p.widget, p.x, p.y);
    }
    gtk_widget_set_size_request(root_, units_.Across(dialog.width), height);
    if (parent != nullptr) {
      // The child stands at the parent's top left and the parent takes its
      // size; the window frame is the window manager's.
      gtk_fixed_put(GTK_FIXED(parent->root_), root_, 0, 0);
      gtk_widget_set_size_request(parent->root_, units_.Across(dialog.width), height);
    } else {
      g_signal_connect(toplevel_, "key-press-event", G_CALLBACK(OnKeyPress), this);
      g_signal_connect(toplevel_, "delete-event", G_CALLBACK(OnDelete), this);
      g_signal_connect(toplevel_, "window-state-event", G_CALLBACK(OnWindowState), this);
    }
    gtk_widget_show_all(root_);
  }

  GtkWidget* root() const { return root_; }
  GtkWidget* toplevel() const { return toplevel_; }
  bool ended() const { return ended_; }
  int result() const { return result_; }

  void SetItemText(uint32_t id, const char* text) override {
    Control* c = Find(id);
    if (c == nullptr) return;
    const char* t = text != nullptr ? text : "";
    switch (c->kind) {
      case ControlKind::label: gtk_label_set_text(GTK_LABEL(c->widget), t); break;
      case ControlKind::group_box: gtk_frame_set_label(GTK_FRAME(c->widget), t); break;
      case ControlKind::push_button:
      case ControlKind::check_box: gtk_button_set_label(GTK_BUTTON(c->widget), t); break;
      case ControlKind::combo_box: {
        Quiet quiet(*c);
        gtk_entry_set_text(Entry(*c), t);
        break;
      }
      case ControlKind::icon: break;
    }
  }

  void SetChecked(uint32_t id, bool checked) override {
    Control* c = Find(id, ControlKind::check_box);
    if (c == nullptr) return;
    Quiet quiet(*c);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c->widget), checked ? TRUE : FALSE);
  }

  bool IsChecked(uint32_t id) override {
    Control* c = Find(id, ControlKind::check_box);
    return c != nullptr && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c->widget)) == TRUE;
  }

  void ResetCombo(uint32_t id) override {
    Control* c = Find(id, ControlKind::combo_box);
    if (c == nullptr) return;
    Quiet quiet(*c);
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(c->widget));
    gtk_entry_set_text(Entry(*c), "");
  }

  void AddComboItem(uint32_t id, const char* text) override {
    Control* c = Find(id, ControlKind::combo_box);
    if (c == nullptr) return;
    Quiet quiet(*c);
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(c->widget), text != nullptr ? text : "");
  }

  void SelectComboItem(uint32_t id, int index) override {
    Control* c = Find(id, ControlKind::combo_box);
    if (c == nullptr) return;
    Quiet quiet(*c);
    GtkComboBox* combo = GTK_COMBO_BOX(c->widget);
    const int count = gtk_tree_model_iter_n_children(gtk_combo_box_get_model(combo), nullptr);
    // Selecting an entry shows its text; selecting none shows none.
    gtk_combo_box_set_active(combo, index >= 0 && index < count ? index : -1);
    if (gtk_combo_box_get_active(combo) < 0) gtk_entry_set_text(Entry(*c), "");
  }

  int ComboSelection(uint32_t id) override {
    Control* c = Find(id, ControlKind::combo_box);
    return c != nullptr ? gtk_combo_box_get_active(GTK_COMBO_BOX(c->widget)) : -1;
  }

  std::string ComboItemText(uint32_t id, int index) override {
    Control* c = Find(id, ControlKind::combo_box);
    if (c == nullptr || index < 0) return {};
    GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(c->widget));
    GtkTreeIter iter;
    if (!gtk_tree_model_iter_nth_child(model, &iter, nullptr, index)) return {};
    gchar* text = nullptr;
    gtk_tree_model_get(model, &iter, gtk_combo_box_get_entry_text_column(GTK_COMBO_BOX(c->widget)), &text, -1);
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
  }

  void EnableItem(uint32_t id, bool enabled) override {
    if (Control* c = Find(id)) gtk_widget_set_sensitive(c->widget, enabled ? TRUE : FALSE);
  }

  bool IsItemEnabled(uint32_t id) override {
    Control* c = Find(id);
    return c != nullptr && gtk_widget_get_sensitive(c->widget) == TRUE;
  }

  std::string Caption() override {
    if (!IsToplevel()) return {};
    const char* title = gtk_window_get_title(GTK_WINDOW(toplevel_));
    return title != nullptr ? title : "";
  }

  void SetCaption(const char* caption) override {
    if (IsToplevel()) gtk_window_set_title(GTK_WINDOW(toplevel_), caption != nullptr ? caption : "");
  }

  void Show(bool visible) override {
    if (!IsToplevel()) {
      gtk_widget_set_visible(root_, visible ? TRUE : FALSE);
      return;
    }
    if (visible) {
      // Shown to be used: not minimized, in front, with the keyboard.
      gtk_window_deiconify(GTK_WINDOW(toplevel_));
      gtk_window_present(GTK_WINDOW(toplevel_));
    } else {
      gtk_widget_hide(toplevel_);
    }
  }

  void Present() override {
    // A hidden window stays hidden: only showing it makes it appear.
    if (gtk_widget_get_visible(toplevel_)) gtk_window_present(GTK_WINDOW(toplevel_));
  }

  void EndModal(int result) override {
    if (!modal_) return;
    ended_ = true;
    result_ = result;
    gtk_dialog_response(GTK_DIALOG(toplevel_), kResponseEnded);
  }

 private:
  struct Control {
    ControlKind kind;
    GtkWidget* widget;
    gulong handler;  // the signal that reports the user's actions; 0 for none
  };

  // Holds a control's report back while the program changes it: GTK reports
  // programmatic changes as it reports the user's.
  class Quiet {
   public:
    explicit Quiet(const Control& c) : c_(c) {
      if (c_.handler != 0) g_signal_handler_block(c_.widget, c_.handler);
    }
    ~Quiet() {
      if (c_.handler != 0) g_signal_handler_unblock(c_.widget, c_.handler);
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

   private:
    const Control& c_;
  };

  bool IsToplevel() const { return !child_; }

  Control* Find(uint32_t id) {
    auto found = controls_.find(id);
    return found != controls_.end() ? &found->second : nullptr;
  }
  Control* Find(uint32_t id, ControlKind kind) {
    Control* c = Find(id);
    return c != nullptr && c->kind == kind ? c : nullptr;
  }
  static GtkEntry* Entry(const Control& c) { return GTK_ENTRY(gtk_bin_get_child(GTK_BIN(c.widget))); }

  // Makes the control's widget, to be measured and placed.
  Placed AddControl(const ControlTemplate& t) {
    const char* text = t.text != nullptr ? t.text : "";
    GtkWidget* widget = nullptr;
    const char* signal = nullptr;
    int height = units_.Down(t.y + t.height) - units_.Down(t.y);
    int bottom = t.y + t.height;
    switch (t.kind) {
      case ControlKind::group_box:
        widget = gtk_frame_new(text);
        break;
      case ControlKind::label:
        widget = gtk_label_new(text);
        gtk_label_set_xalign(GTK_LABEL(widget), 0.0f);
        gtk_label_set_yalign(GTK_LABEL(widget), 0.0f);
        break;
      case ControlKind::push_button:
        widget = gtk_button_new_with_label(text);
        signal = "clicked";
        break;
      case ControlKind::check_box:
        widget = gtk_check_button_new_with_label(text);
        signal = "toggled";
        break;
      case ControlKind::combo_box:
        // Editable, as the template's drop-down kind.
        widget = gtk_combo_box_text_new_with_entry();
        gtk_entry_set_width_chars(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(widget))), 1);
        if (t.text != nullptr) gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(widget))), text);
        height = 0;  // the closed list's, not the template's, which counts the open list
        bottom = t.y + std::min(t.height, kClosedListUnits);
        signal = "changed";
        break;
      case ControlKind::icon:
        widget = gtk_image_new_from_file(IconFilePath(t.id).c_str());
        height = 0;
        break;
    }
    Placed p{&t, widget, t.y, bottom};
    p.height = height;
    g_object_set_data(G_OBJECT(widget), "qv-control", GUINT_TO_POINTER(t.id));
    gulong handler = 0;
    if (signal != nullptr) handler = g_signal_connect(widget, signal, G_CALLBACK(OnControl), this);
    if (t.id != 0 && t.kind != ControlKind::icon) controls_[t.id] = Control{t.kind, widget, handler};
    return p;
  }

  static void OnControl(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<GtkDialogWindow*>(data);
    const uint32_t id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(widget), "qv-control"));
    if (self->handler_ != nullptr) self->handler_->OnCommand(*self, id);
  }

  static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<GtkDialogWindow*>(data);
    if (self->handler_ == nullptr) return FALSE;
    const uint32_t key = event->keyval == GDK_KEY_Escape ? kKeyEscape : event->keyval;
    return self->handler_->OnKey(*self, key) ? TRUE : FALSE;
  }

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkDialogWindow*>(data);
    if (self->handler_ != nullptr) self->handler_->OnClose(*self);
    return TRUE;  // the window stays; the handler decides what closing does
  }

  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<GtkDialogWindow*>(data);
    const GdkWindowState state = event->new_window_state;
    // Hiding and showing the window are the program's own doing; only a
    // minimize or restore of the shown window is reported.
    if ((event->changed_mask & GDK_WINDOW_STATE_WITHDRAWN) != 0) {
      // A window hidden while minimized may come back minimized: the
      // program showed it to be seen.
      if ((state & GDK_WINDOW_STATE_WITHDRAWN) == 0 && (state & GDK_WINDOW_STATE_ICONIFIED) != 0) {
        gtk_window_deiconify(GTK_WINDOW(self->toplevel_));
      }
      return FALSE;
    }
    if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) == 0) return FALSE;
    if ((state & GDK_WINDOW_STATE_WITHDRAWN) != 0) return FALSE;
    if (self->handler_ != nullptr) self->handler_->OnMinimized(*self, (state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    return FALSE;
  }

  DialogHandler* handler_;
  bool modal_;
  bool child_;
  GtkWidget* toplevel_ = nullptr;
  GtkWidget* root_ = nullptr;
  BaseUnits units_;
  std::map<uint32_t, Control, std::less<>, CHeapAllocator<std::pair<const uint32_t, Control>>> controls_;
  bool ended_ = false;
  int result_ = 0;
};

class GtkDialogs final : public DialogService {
 public:
  Dialog* MakeDialog(const DialogTemplate& dialog, Dialog* parent, DialogHandler* handler) override {
    if (!HaveDisplay()) return nullptr;
    // Kept for the process, outside the program's own allocator.
    if (parent != nullptr) {
      return NewOnCHeap<GtkDialogWindow>(dialog, nullptr, static_cast<GtkDialogWindow*>(parent), handler, false);
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), dialog.caption != nullptr ? dialog.caption : "");
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    SetProgramIcon(window);
    auto* made = NewOnCHeap<GtkDialogWindow>(dialog, window, nullptr, handler, false);
    if (made == nullptr) {
      gtk_widget_destroy(window);
      return nullptr;
    }
    gtk_container_add(GTK_CONTAINER(window), made->root());
    // The main window has a minimize box and no maximize box.
    SetFrameButtons(GTK_WINDOW(window), true);
    return made;
  }

  int RunModal(const DialogTemplate& box, Dialog* owner, DialogHandler* handler) override {
    if (!HaveDisplay()) return kModalEndedByQuit;
    GtkWidget* window = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(window), box.caption != nullptr ? box.caption : "");
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    SetProgramIcon(window);
    GtkWidget* over = owner != nullptr ? static_cast<GtkDialogWindow*>(owner)->toplevel() : nullptr;
    // Over a hidden window (the program in the notification area) the box
    // is centred on the screen.
    if (over != nullptr && gtk_widget_get_visible(over)) {
      gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(over));
      gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER_ON_PARENT);
    } else {
      gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    }
    GtkDialogWindow made(box, window, nullptr, handler, true);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(window))), made.root());
    int result = kModalEndedByQuit;
    for (;;) {
      const int response = RunModalDialog(GTK_DIALOG(window), kResponseQuit);
      if (made.ended()) {
        result = made.result();
        break;
      }
      // Ended by a quit, or the box went away under the run.
      if (response == kResponseQuit || response == GTK_RESPONSE_NONE) break;
    }
    gtk_widget_destroy(window);
    return result;
  }

 private:
  static constexpr unsigned kProgramIcon = 3;

  static void SetProgramIcon(GtkWidget* window) {
    const std::string icon = IconFilePath(kProgramIcon);
    if (g_file_test(icon.c_str(), G_FILE_TEST_IS_REGULAR)) {
      gtk_window_set_icon_from_file(GTK_WINDOW(window), icon.c_str(), nullptr);
    }
  }
};

Replaceable<DialogService> g_installed;

}  // namespace

DialogService& GetDialogService() {
  // Never destroyed: the dialogs live until the process ends.
  return g_installed.Get(StaticObject<GtkDialogs>());
}

void SetDialogServiceForTest(DialogService* service) { g_installed.Set(service); }

}  // namespace plat
