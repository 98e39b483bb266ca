// The drivers: how tests and the host program play the user and the window
// server for the stand-ins of platform/. Not a macOS interface; the system's
// own code never includes them.
//
//   <MNDriver/SessionEventStream.h>  the session's event stream: post events
//       through the taps, read what reached the other applications, set the
//       tap time-out, disable a tap by user input, make the next tap or
//       run-loop source creation fail (MNEventStreamFailNext...).
//   <MNDriver/Workspace.h>  the workspace of applications: launch, bring to
//       the front and terminate processes, run the main loop until their
//       events are handled, make the next handler installation fail
//       (MNEventManagerFailInstall), and start again (MNWorkspaceReset).
//
// Each fail-next hook acts once. The drivers live in libmacplatform, with the
// stand-ins they drive; targets that use them link mn::driver (the host
// program, which links none of our libraries, finds them by name).
#pragma once
#include <MNDriver/SessionEventStream.h>
#include <MNDriver/Workspace.h>
