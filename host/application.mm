#import <AppKit/AppKit.h>
#import <GNUstepGUI/GSDisplayServer.h>

#include "application.h"

#include <X11/Xlib.h>

namespace {

// Ordering a window front with no window relative to it, GNUstep's X backend
// restacks it beside the window that has the input focus, and takes the
// focus for a window even when it is PointerRoot, the state a server starts
// in and keeps without a window manager: X then answers BadWindow for every
// window ordered front. The root window takes the keyboard the same way (keys
// go to the window under the pointer) and is a real window. A focus that
// someone has set is left alone.
void settleInputFocus(Display *display) {
  if (display == nullptr) return;
  Window focus;
  int revert;
  XGetInputFocus(display, &focus, &revert);
  if (focus != PointerRoot) return;
  XSetInputFocus(display, DefaultRootWindow(display), RevertToPointerRoot, CurrentTime);
  XSync(display, False);
}

}  // namespace

namespace mnapp {

void startApplication() {
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  // No window manager decorates our windows, so GNUstep should not probe for
  // one (it logs a line for each window style it fails to measure), and no
  // application icon belongs in the corner of the screen.
  [[NSUserDefaults standardUserDefaults] registerDefaults:@{
    @"GSX11HandlesWindowDecorations" : [NSNumber numberWithBool:NO],
    @"GSSuppressAppIcon" : [NSNumber numberWithBool:YES],
  }];
  [NSApplication sharedApplication];
  // GNUstep's X backend opens its connection with the application.
  settleInputFocus((Display *)[GSCurrentServer() serverDevice]);
  [pool drain];
}

}  // namespace mnapp
