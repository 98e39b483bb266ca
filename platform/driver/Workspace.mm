// The workspace driver: the process table of the Process Manager and the
// application events of the Event Manager, changed together.
#import <Foundation/Foundation.h>
#include <MNPrivate/ProcessTable.h>
#include <MNPrivate/EventQueue.h>
#include <MNDriver/Workspace.h>

#include <chrono>
#include <thread>

ProcessSerialNumber MNWorkspaceLaunch(CFStringRef bundleIdentifier) {
  return mnplatform::processLaunch(bundleIdentifier);
}

OSStatus MNWorkspaceActivate(ProcessSerialNumber psn) {
  OSErr err = mnplatform::processBringToFront(psn);
  if (err == noErr) mnplatform::postApplicationEvent(kEventAppFrontSwitched, psn);
  return err;
}

OSStatus MNWorkspaceTerminate(ProcessSerialNumber psn) {
  bool frontChanged = false;
  ProcessSerialNumber cameForward{};
  OSErr err = mnplatform::processTerminate(psn, &frontChanged, &cameForward);
  if (err != noErr) return err;
  mnplatform::postApplicationEvent(kEventAppTerminated, psn);
  // As on macOS, the end of the front application brings a front switch.
  if (frontChanged) mnplatform::postApplicationEvent(kEventAppFrontSwitched, cameForward);
  return noErr;
}

void MNEventManagerFailInstall(unsigned skip, OSStatus status) {
  mnplatform::armInstallFailure(skip, status);
}

unsigned MNWorkspacePendingEvents(void) { return mnplatform::pendingApplicationEvents(); }

bool MNWorkspaceRunUntilIdle(double timeoutSeconds) {
  NSAutoreleasePool *pool = [NSAutoreleasePool new];
  NSDate *deadline = [NSDate dateWithTimeIntervalSinceNow:timeoutSeconds];
  bool onMain = [NSThread isMainThread];
  while (mnplatform::pendingApplicationEvents() && [deadline timeIntervalSinceNow] > 0) {
    if (onMain) {
      NSAutoreleasePool *pass = [NSAutoreleasePool new];
      [[NSRunLoop currentRunLoop] runMode:NSDefaultRunLoopMode
                               beforeDate:[NSDate dateWithTimeIntervalSinceNow:0.05]];
      [pass release];
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  bool idle = mnplatform::pendingApplicationEvents() == 0;
  [pool release];
  return idle;
}

void MNWorkspaceReset(void) {
  mnplatform::dropQueuedApplicationEvents();
  mnplatform::disarmInstallFailure();
  mnplatform::processTableReset();
}
