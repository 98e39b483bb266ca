// The workspace driver: tests and the host program play the user and the
// system with it. Not a macOS interface.
//
// The workspace is a list of processes, this one among them from the start
// and in front. Launching registers a process quietly; bringing one to the
// front and terminating one each queue the matching application event
// (class kEventClassApplication, kind kEventAppFrontSwitched or
// kEventAppTerminated, parameter kEventParamProcessID) for the main thread;
// terminating the front process queues a front switch to the process behind
// it as well.
// The Process Manager sees the change at once; the handlers see the event when
// the main run loop next runs in its default mode. Every function here may be
// called from any thread.
#pragma once
#include <Carbon/CarbonEvents.h>

#ifdef __cplusplus
extern "C" {
#endif

// A new process with this bundle identifier (NULL for none), at the back.
ProcessSerialNumber MNWorkspaceLaunch(CFStringRef bundleIdentifier);
// procNotFound, and no event, for a serial number that names no live process.
// Bringing the front process to the front again sends the event again.
OSStatus MNWorkspaceActivate(ProcessSerialNumber psn);
// The process leaves the workspace. When it was in front, the one behind it
// comes forward, and a front switch to that one is queued after the
// termination. This process cannot be terminated (paramErr).
OSStatus MNWorkspaceTerminate(ProcessSerialNumber psn);

// After `skip` more successful installs, the next InstallEventHandler fails
// with `status` and installs nothing; then installs succeed again.
void MNEventManagerFailInstall(unsigned skip, OSStatus status);

// Runs the main run loop (call on the main thread) until every queued
// application event has been handled, or the timeout passes; true when done.
bool MNWorkspaceRunUntilIdle(double timeoutSeconds);
// Application events queued and not yet handled.
unsigned MNWorkspacePendingEvents(void);

// Back to the start: only this process, in front; queued events dropped, no
// failure armed. Installed handlers stay.
void MNWorkspaceReset(void);

#ifdef __cplusplus
}
#endif
