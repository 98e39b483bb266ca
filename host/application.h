// Set-up that the host program and the test mains make as the application
// that loads the libraries: AppKit is GNUstep's and the screen is usually an
// Xvfb without a window manager.
#pragma once

namespace mnapp {

// Registers the application's user defaults, creates the shared application
// and settles the X input focus. Call it before anything else asks for
// NSApplication (the defaults are read when the application starts).
void startApplication();

}  // namespace mnapp
