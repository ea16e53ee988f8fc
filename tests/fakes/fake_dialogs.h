// Dialogs for tests: each made dialog keeps its controls' state as the
// program set it, and a test acts on it as a user would (a choice, a tick, a
// click, a key, closing, minimizing), which reaches the dialog's handler.
// As with the real windows, the program's own changes never reach it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dialog.h"

namespace fakes {

class FakeDialogs;

class FakeDialog final : public plat::Dialog {
 public:
  struct Control {
    plat::ControlKind kind;
    std::string text;
    bool checked = false;
    std::vector<std::string> items;
    int selection = -1;
    bool enabled = true;
  };

  FakeDialog(const plat::DialogTemplate& dialog, FakeDialog* parent, plat::DialogHandler* handler, bool modal);

  // What the program made and set.
  uint32_t template_id() const { return template_id_; }
  FakeDialog* parent() const { return parent_; }
  const Control& control(uint32_t id) const { return controls_.at(id); }
  bool has_control(uint32_t id) const { return controls_.count(id) != 0; }
  // The texts of the template, in its order (group boxes included).
  const std::vector<std::string>& texts() const { return texts_; }
  bool visible() const { return visible_; }
  int presented() const { return presented_; }
  bool ended() const { return ended_; }
  int result() const { return result_; }

  // A user's actions.
  // Picks entry `index` of a list; as with GTK's lists, picking the entry
  // already selected reports nothing.
  void Choose(uint32_t id, int index);
  void Type(uint32_t id, const std::string& text);  // types a text of his own into a list
  void Toggle(uint32_t id);                       // ticks or clears a check box
  void Click(uint32_t id);
  bool Key(uint32_t key);  // to the top-level window's handler
  void Close();
  void Minimize(bool minimized);

  void SetItemText(uint32_t id, const char* text) override;
  void SetChecked(uint32_t id, bool checked) override;
  bool IsChecked(uint32_t id) override;
  void ResetCombo(uint32_t id) override;
  void AddComboItem(uint32_t id, const char* text) override;
  void SelectComboItem(uint32_t id, int index) override;
  int ComboSelection(uint32_t id) override;
  std::string ComboItemText(uint32_t id, int index) override;
  void EnableItem(uint32_t id, bool enabled) override;
  bool IsItemEnabled(uint32_t id) override;
  std::string Caption() override { return caption_; }
  void SetCaption(const char* caption) override { caption_ = caption != nullptr ? caption : ""; }
  void Show(bool visible) override;
  void Present() override { ++presented_; }
  void EndModal(int result) override;

 private:
  Control* Find(uint32_t id);
  FakeDialog& Toplevel() { return parent_ != nullptr ? parent_->Toplevel() : *this; }
  void Report(uint32_t id);

  uint32_t template_id_;
  FakeDialog* parent_;
  plat::DialogHandler* handler_;
  bool modal_;
  std::map<uint32_t, Control> controls_;
  std::vector<std::string> texts_;
  std::string caption_;
  bool visible_ = false;
  int presented_ = 0;
  bool ended_ = false;
  int result_ = 0;
};

class FakeDialogs final : public plat::DialogService {
 public:
  FakeDialogs();  // installs itself as the process's dialog service
  ~FakeDialogs() override;

  plat::Dialog* MakeDialog(const plat::DialogTemplate& dialog, plat::Dialog* parent,
                             plat::DialogHandler* handler) override;
  // Runs `in_modal` on the box once; a box it did not end counts as ended by
  // a quit.
  int RunModal(const plat::DialogTemplate& box, plat::Dialog* owner, plat::DialogHandler* handler) override;

  // The dialog made from template `id` last; null when none.
  FakeDialog* Made(uint32_t id) const;

  struct ModalRun {
    uint32_t template_id;
    plat::Dialog* owner;
    std::vector<std::string> texts;
    int result;
  };
  const std::vector<ModalRun>& modal_runs() const { return modal_runs_; }

  std::function<void(FakeDialog& box)> in_modal;
  bool fail = false;  // no window can be made

 private:
  std::vector<std::unique_ptr<FakeDialog>> made_;
  std::vector<ModalRun> modal_runs_;
};

}  // namespace fakes
