// NSAppKitVersionNumber as this layer reports it (libmngnustep).
//
// GNUstep's own value (824, the AppKit of macOS 10.4) tells the version of
// its API, not what this layer provides, so code that includes the
// ApplicationServices umbrella reads ours instead: NSAppKitVersionNumber then
// names MNAppKitVersionNumber, one variable that tests may set. Its value is
// NSAppKitVersionNumber10_14 (1671), the oldest system the media-key tap runs
// on, which this layer stands in for.
#pragma once

#ifdef __OBJC__
// GNUstep's declaration first, so that the name below cannot collide with it
// wherever AppKit is included after this header.
#import <AppKit/NSApplication.h>

#ifdef __cplusplus
extern "C"
#else
extern
#endif
    double MNAppKitVersionNumber;

#undef NSAppKitVersionNumber
#define NSAppKitVersionNumber MNAppKitVersionNumber
#endif
