// What the workspace driver needs of the Event Manager. Not a macOS interface.
#pragma once
#include <Carbon/CarbonEvents.h>

namespace mnplatform {

// Queues an application event about `psn` for the handlers on the main thread.
void postApplicationEvent(UInt32 kind, const ProcessSerialNumber &psn);
// Queued and not yet handled, counting the one being handled.
unsigned pendingApplicationEvents();
void dropQueuedApplicationEvents();
void armInstallFailure(unsigned skip, OSStatus status);
void disarmInstallFailure();

}  // namespace mnplatform
