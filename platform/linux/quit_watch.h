// Hooks of the Linux message loop for the modal boxes, which a quit of the
// program answers.
#pragma once

namespace plat {

// `watch(data)` is called once on the GUI thread when a quit is asked for
// while it is registered; registering the same data again replaces it.
using QuitWatch = void (*)(void* data);
void WatchQuit(QuitWatch watch, void* data);
void UnwatchQuit(void* data);

// True once EndMessageLoop ran: posted work is no longer carried out.
bool MessageLoopEnded();

}  // namespace plat
