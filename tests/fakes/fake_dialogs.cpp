/*
 * FakeDialogs builds one FakeDialog per template and keeps it alive as long as the service. Each
 * dialog holds per-control state in a map keyed by control id. Program-side setters change that
 * state silently. User actions change it and then report to the dialog's handler through
 * OnCommand, while Key goes to the top-level dialog's handler. RunModal builds a temporary box,
 * lets the test's in_modal callback act on it, and records the outcome.
 */
#include "tests/fakes/fake_dialogs.h"

namespace fakes {

FakeDialog::FakeDialog(const plat::DialogTemplate& dialog, FakeDialog* parent, plat::DialogHandler* handler,
                       bool modal)
    : template_id_(dialog.id), parent_(parent), handler_(handler), modal_(modal) {
  caption_ = dialog.caption != nullptr ? dialog.caption : "";
  for (size_t i = 0; i < dialog.control_count; ++i) {
    const plat::ControlTemplate& t = dialog.controls[i];
    const std::string text = t.text != nullptr ? t.text : "";
    texts_.push_back(text);
    // Every template text goes into texts_, but id 0 and icons get no control state, so the
    // setters ignore them and at() in the user actions throws for them.
    if (t.id == 0 || t.kind == plat::ControlKind::icon) continue;
    Control c;
    c.kind = t.kind;
    c.text = text;
    controls_[t.id] = c;
  }
}

FakeDialog::Control* FakeDialog::Find(uint32_t id) {
  auto found = controls_.find(id);
  return found != controls_.end() ? &found->second : nullptr;
}

void FakeDialog::Report(uint32_t id) {
  if (handler_ != nullptr) handler_->OnCommand(*this, id);
}

void FakeDialog::Choose(uint32_t id, int index) {
  // at() throws for an unknown id, so acting on a control the template lacks fails the test
  // instead of passing silently.
  Control& c = controls_.at(id);
  // As GTK's lists: picking the entry already selected changes nothing and
  // reports nothing.
  if (index == c.selection) return;
  c.selection = index;
  // An index outside the items, such as 5 of 3, still becomes the selection but leaves the text
  // empty.
  c.text = index >= 0 && index < static_cast<int>(c.items.size()) ? c.items[index] : "";
  Report(id);
}

void FakeDialog::Type(uint32_t id, const std::string& text) {
  Control& c = controls_.at(id);
  // Typed text matches no entry, so the selection is cleared before reporting.
  c.selection = -1;
  c.text = text;
  Report(id);
}

void FakeDialog::Toggle(uint32_t id) {
  Control& c = controls_.at(id);
  c.checked = !c.checked;
  Report(id);
}

void FakeDialog::Click(uint32_t id) { Report(id); }

bool FakeDialog::Key(uint32_t key) {
  FakeDialog& top = Toplevel();
  // Follows parent_ links up to the dialog with no parent; false when that one has no handler or
  // its handler does not take the key.
  return top.handler_ != nullptr && top.handler_->OnKey(top, key);
}

void FakeDialog::Close() {
  if (handler_ != nullptr) handler_->OnClose(*this);
}

void FakeDialog::Minimize(bool minimized) {
  if (handler_ != nullptr) handler_->OnMinimized(*this, minimized);
}

void FakeDialog::SetItemText(uint32_t id, const char* text) {
  if (Control* c = Find(id)) c->text = text != nullptr ? text : "";
}

void FakeDialog::SetChecked(uint32_t id, bool checked) {
  if (Control* c = Find(id)) c->checked = checked;
}

bool FakeDialog::IsChecked(uint32_t id) {
  Control* c = Find(id);
  return c != nullptr && c->checked;
}

void FakeDialog::ResetCombo(uint32_t id) {
  if (Control* c = Find(id)) {
    c->items.clear();
    c->selection = -1;
    c->text.clear();
  }
}

void FakeDialog::AddComboItem(uint32_t id, const char* text) {
  if (Control* c = Find(id)) c->items.push_back(text != nullptr ? text : "");
}

void FakeDialog::SelectComboItem(uint32_t id, int index) {
  Control* c = Find(id);
  if (c == nullptr) return;
  const bool valid = index >= 0 && index < static_cast<int>(c->items.size());
  // Unlike Choose, an out-of-range index resets the selection to -1, and nothing is reported.
  c->selection = valid ? index : -1;
  c->text = valid ? c->items[index] : "";
}

int FakeDialog::ComboSelection(uint32_t id) {
  Control* c = Find(id);
  return c != nullptr ? c->selection : -1;
}

std::string FakeDialog::ComboItemText(uint32_t id, int index) {
  Control* c = Find(id);
  if (c == nullptr || index < 0 || index >= static_cast<int>(c->items.size())) return {};
  return c->items[index];
}

void FakeDialog::EnableItem(uint32_t id, bool enabled) {
  if (Control* c = Find(id)) c->enabled = enabled;
}

bool FakeDialog::IsItemEnabled(uint32_t id) {
  Control* c = Find(id);
  return c != nullptr && c->enabled;
}

void FakeDialog::Show(bool visible) { visible_ = visible; }

void FakeDialog::EndModal(int result) {
  // Only boxes made by RunModal are modal, so EndModal on a dialog from MakeDialog is ignored.
  if (!modal_) return;
  ended_ = true;
  result_ = result;
}

FakeDialogs::FakeDialogs() { plat::SetDialogServiceForTest(this); }

FakeDialogs::~FakeDialogs() { plat::SetDialogServiceForTest(nullptr); }

plat::Dialog* FakeDialogs::MakeDialog(const plat::DialogTemplate& dialog, plat::Dialog* parent,
                                        plat::DialogHandler* handler) {
  if (fail) return nullptr;
  // The parent is cast down, so it must itself be a dialog this service made.
  made_.push_back(std::make_unique<FakeDialog>(dialog, static_cast<FakeDialog*>(parent), handler, false));
  return made_.back().get();
}

int FakeDialogs::RunModal(const plat::DialogTemplate& box, plat::Dialog* owner, plat::DialogHandler* handler) {
  FakeDialog shown(box, nullptr, handler, true);
  shown.Show(true);
  if (in_modal) in_modal(shown);
  // If in_modal is empty or never called EndModal, the run counts as ended by a quit.
  const int result = shown.ended() ? shown.result() : plat::kModalEndedByQuit;
  modal_runs_.push_back({box.id, owner, shown.texts(), result});
  return result;
}

FakeDialog* FakeDialogs::Made(uint32_t id) const {
  // Searched from the newest, so a template made twice yields its latest dialog.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    if ((*it)->template_id() == id) return it->get();
  }
  return nullptr;
}

}  // namespace fakes
