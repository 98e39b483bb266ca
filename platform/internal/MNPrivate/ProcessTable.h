// The workspace's process table behind the Process Manager, for the
// workspace driver of this layer. Not a macOS interface.
#pragma once
#include <ApplicationServices/Processes.h>

namespace mnplatform {

// A new process, behind every other in the front order; its bundle
// identifier may be NULL.
ProcessSerialNumber processLaunch(CFStringRef bundleIdentifier);
// Moves a live process to the front. procNotFound otherwise.
OSErr processBringToFront(const ProcessSerialNumber &psn);
// Removes a live process other than this one; the one behind it in the front
// order comes forward. procNotFound for no live process, paramErr for this one.
// When the process was in front, *cameForward (if given) is set to the
// process that is in front now and *frontChanged to true.
OSErr processTerminate(const ProcessSerialNumber &psn, bool *frontChanged = nullptr,
                       ProcessSerialNumber *cameForward = nullptr);
// Forgets every process but this one, which is in front again.
void processTableReset();

}  // namespace mnplatform
