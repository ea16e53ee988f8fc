#include "platform/dialog.h"

#include "platform/c_heap.h"
#include "platform/replaceable.h"

namespace plat {
namespace {

// This build shows no windows: no dialog can be made, as without a display.
class NoDialogs final : public DialogService {
 public:
  Dialog* MakeDialog(const DialogTemplate&, Dialog*, DialogHandler*) override { return nullptr; }
  int RunModal(const DialogTemplate&, Dialog*, DialogHandler*) override { return kModalEndedByQuit; }
};

Replaceable<DialogService> g_installed;

}  // namespace

DialogService& GetDialogService() { return g_installed.Get(StaticObject<NoDialogs>()); }

void SetDialogServiceForTest(DialogService* service) { g_installed.Set(service); }

}  // namespace plat
