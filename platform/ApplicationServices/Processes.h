// The Process Manager: serial numbers of the workspace's processes, which one
// is in front, which one is us, and what each one is.
//
// The processes themselves are played by the workspace driver
// (<MNDriver/Workspace.h>); this process is always one of them.
#pragma once
#include <ApplicationServices/MacTypes.h>
#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ProcessSerialNumber {
  UInt32 highLongOfPSN;
  UInt32 lowLongOfPSN;
};
typedef struct ProcessSerialNumber ProcessSerialNumber;
typedef ProcessSerialNumber *ProcessSerialNumberPtr;

// Values of lowLongOfPSN (with a high half of 0) that name no real process.
enum {
  kNoProcess = 0,
  kSystemProcess = 1,
  kCurrentProcess = 2,
};

enum {
  procNotFound = -600,
};

// Mask for ProcessInformationCopyDictionary: everything there is.
enum {
  kProcessDictionaryIncludeAllInformationMask = (int)0xFFFFFFFF,
};

// Part of CFBundle.h on macOS; our Core Foundation has no bundles, so it is
// declared where it is used: the key of a process's bundle identifier.
extern const CFStringRef kCFBundleIdentifierKey;

OSErr GetFrontProcess(ProcessSerialNumber *PSN);
// The real serial number of this process, never kCurrentProcess.
OSErr GetCurrentProcess(ProcessSerialNumber *PSN);
// procNotFound for a serial number that names no live process; *result is
// then false.
OSErr SameProcess(const ProcessSerialNumber *PSN1, const ProcessSerialNumber *PSN2,
                  Boolean *result);
// A new dictionary the caller releases, or NULL for no such process. It holds
// kCFBundleIdentifierKey when the process has a bundle identifier; this
// process's is its main bundle's, read at every call.
CFDictionaryRef ProcessInformationCopyDictionary(const ProcessSerialNumber *PSN,
                                                 UInt32 infoToReturn);

#ifdef __cplusplus
}
#endif
