#include "platform/common/assert_prompts.h"

namespace plat {

// This build shows no windows: it always runs headless, and the box nobody
// could see answers at once.
AssertPrompt& DesktopAssertPrompt() { return HeadlessAssertPrompt(); }

}  // namespace plat
