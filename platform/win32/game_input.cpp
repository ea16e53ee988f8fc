#include "platform/game_input.h"

#include "platform/c_heap.h"
#include "platform/replaceable.h"

namespace plat {
namespace {

// Game controllers are not available in this build: the service does not
// start, and the list of controllers stays empty.
class NoGameInput final : public GameInput {
 public:
  bool Start() override { return false; }
  std::vector<GameInputInstance> Enumerate(bool) override { return {}; }
  std::unique_ptr<GameInputDevice> CreateDevice(const GameInputGuid&) override { return nullptr; }
};

Replaceable<GameInput> g_installed;

}  // namespace

GameInput& GetGameInput() { return g_installed.Get(StaticObject<NoGameInput>()); }

void SetGameInputForTest(GameInput* input) { g_installed.Set(input); }

}  // namespace plat
