/*
 * Opens a separate X display connection, asks XKB to send it bell notifications for the core
 * keyboard, and counts those events.
 */
#include "tests/unit/platform_gtk/bell_watch.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

BellWatch::BellWatch() : x_(XOpenDisplay(nullptr)) {
  Display* x = static_cast<Display*>(x_);
  int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  ok_ = x != nullptr && XkbQueryExtension(x, &opcode, &event_base_, &error, &major, &minor) &&
        XkbSelectEvents(x, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
  // XSync waits until the server has the event selection, so rings after construction are
  // reported.
  if (x != nullptr) XSync(x, False);
}

BellWatch::~BellWatch() {
  if (x_ != nullptr) XCloseDisplay(static_cast<Display*>(x_));
}

int BellWatch::Rings() {
  Display* x = static_cast<Display*>(x_);
  int rings = 0;
  // Every pending event is drained, and only XKB bell notifications are counted.
  while (XPending(x) > 0) {
    XEvent event;
    XNextEvent(x, &event);
    if (event.type == event_base_ && reinterpret_cast<XkbEvent*>(&event)->any.xkb_type == XkbBellNotify) ++rings;
  }
  return rings;
}
