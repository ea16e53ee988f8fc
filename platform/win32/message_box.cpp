#include "platform/common/message_boxes.h"

namespace plat {

// This build shows no windows (it always runs headless), so no box reaches
// the desktop; one that did would be answered as a headless one.
int ShowDesktopBox(const char*, const char*, uint32_t type) { return HeadlessBoxAnswer(type); }

}  // namespace plat
