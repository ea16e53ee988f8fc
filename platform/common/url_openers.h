// The system's half of the URL opener (platform/url_opener.h).
#pragma once

#include "platform/url_opener.h"

namespace plat {

// The system's opener, for addresses IsOpenableUrl accepted; made without
// taking memory and never destroyed.
UrlOpener& SystemUrlOpener();

}  // namespace plat
