// The program's main window with its settings in English and French, laid
// out by GTK at desktop fonts from 7 to 14 points: no two controls meet
// (a group box holds its own), each lies inside its group box and the
// window, no text is wider than its control, and a label stands level with
// the list beside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dialogs.h"
#include "tests/unit/platform_gtk/display_fixture.h"

namespace {

// Does nothing: only the layout is looked at.
class Quiet final : public plat::DialogHandler {
 public:
  void OnCommand(plat::Dialog&, uint32_t) override {}
  bool OnKey(plat::Dialog&, uint32_t) override { return false; }
  void OnClose(plat::Dialog&) override {}
  void OnMinimized(plat::Dialog&, bool) override {}
};

struct Shown {
  const plat::ControlTemplate* t;
  GtkWidget* widget;
  GtkAllocation at;
};

bool Meet(const GtkAllocation& a, const GtkAllocation& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool Holds(const GtkAllocation& outer, const GtkAllocation& inner) {
  return outer.x <= inner.x && outer.y <= inner.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

bool InsideInTemplate(const plat::ControlTemplate& inner, const plat::ControlTemplate& group) {
  return inner.x >= group.x && inner.x + inner.width <= group.x + group.width && inner.y >= group.y &&
         inner.y < group.y + group.height;
}

using SettingsLayout = OnDisplay;

TEST_F(SettingsLayout, HoldsAtEveryFontInBothLanguages) {
  Quiet quiet;
  for (int points = 7; points <= 14; ++points) {
    const std::string font = "DejaVu Sans " + std::to_string(points);
    g_object_set(gtk_settings_get_default(), "gtk-font-name", font.c_str(), nullptr);
    for (uint32_t language : {0u, 1u}) {
      const std::string where = font + (language == 1 ? ", French" : ", English");
      const plat::DialogTemplate& settings = SettingsTemplate(language);
      plat::Dialog* main = plat::GetDialogService().MakeDialog(MainDialogTemplate(), nullptr, &quiet);
      ASSERT_NE(main, nullptr);
      ASSERT_NE(plat::GetDialogService().MakeDialog(settings, main, &quiet), nullptr);
      main->Show(true);
      GtkWidget* window = GTK_WIDGET(FindWindow(MainDialogTemplate().caption));
      ASSERT_NE(window, nullptr);
      // The settings' controls are the children of the innermost layout, in
      // the template's order; looked at once GTK has placed every one.
      GtkAllocation area;
      std::vector<Shown> shown;
      auto placed = [&] {
        shown.clear();
        if (!gtk_widget_get_mapped(window)) return false;
        GtkWidget* fixed = gtk_bin_get_child(GTK_BIN(window));
        GList* inner = gtk_container_get_children(GTK_CONTAINER(fixed));
        fixed = GTK_WIDGET(inner->data);
        g_list_free(inner);
        gtk_widget_get_allocation(fixed, &area);
        GList* children = gtk_container_get_children(GTK_CONTAINER(fixed));
        size_t i = 0;
        bool all = true;
        for (GList* c = children; c != nullptr && i < settings.control_count; c = c->next, ++i) {
          Shown s{&settings.controls[i], GTK_WIDGET(c->data), {}};
          gtk_widget_get_allocation(s.widget, &s.at);
          all = all && s.at.width > 1 && s.at.height > 1;
          shown.push_back(s);
        }
        g_list_free(children);
        return all && shown.size() == settings.control_count;
      };
      RunUntil(placed);
      ASSERT_EQ(shown.size(), settings.control_count) << where;

      for (size_t a = 0; a < shown.size(); ++a) {
        const Shown& p = shown[a];
        const std::string name = std::to_string(p.t->id) + " \"" + (p.t->text != nullptr ? p.t->text : "") + "\"";
        EXPECT_TRUE(Holds(area, p.at)) << where << ": " << name << " outside the window";
        if (p.t->kind != plat::ControlKind::combo_box) {
          int needed = 0;
          gtk_widget_get_preferred_width(p.widget, &needed, nullptr);
          EXPECT_GE(p.at.width, needed) << where << ": " << name << " is cut";
        }
        for (size_t b = a + 1; b < shown.size(); ++b) {
          const Shown& q = shown[b];
          const Shown* group = p.t->kind == plat::ControlKind::group_box ? &p
                               : q.t->kind == plat::ControlKind::group_box ? &q
                                                                            : nullptr;
          const Shown* content = group == &p ? &q : &p;
          if (group != nullptr && content->t->kind != plat::ControlKind::group_box &&
              InsideInTemplate(*content->t, *group->t)) {
            EXPECT_TRUE(Holds(group->at, content->at)) << where << ": " << content->t->id << " outside its group";
            continue;
          }
          EXPECT_FALSE(Meet(p.at, q.at)) << where << ": " << name << " meets " << q.t->id;
        }
      }
      // Method, device and axis: each label level with its list.
      for (uint32_t row : {0u, 1u, 2u}) {
        const Shown& label = shown[6 + 2 * row];
        const Shown& list = shown[7 + 2 * row];
        ASSERT_EQ(list.t->kind, plat::ControlKind::combo_box);
        EXPECT_NEAR(label.at.y + label.at.height / 2.0, list.at.y + list.at.height / 2.0, 1.0)
            << where << ": row " << row;
      }
      main->Show(false);
    }
  }
}

}  // namespace
