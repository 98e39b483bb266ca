// Run loops, as far as this system uses them. One run loop per thread, made
// on first use and given up when the thread ends. Sources and timers may be
// added, removed or signalled from any thread; each such change wakes the
// loop. These loops are independent of GNUstep's NSRunLoop: an NSTimer only
// fires here when added with CFRunLoopAddTimer.
#pragma once
#include <CoreFoundation/CFBase.h>

typedef struct __CFRunLoop *CFRunLoopRef;
typedef struct __CFRunLoopSource *CFRunLoopSourceRef;
// An NSTimer, as toll-free bridging allows.
typedef struct __CFRunLoopTimer *CFRunLoopTimerRef;
typedef CFStringRef CFRunLoopMode;
typedef double CFTimeInterval;

CF_EXTERN_C const CFRunLoopMode kCFRunLoopDefaultMode;
// The common modes; here they hold the default mode alone.
CF_EXTERN_C const CFRunLoopMode kCFRunLoopCommonModes;

typedef int32_t CFRunLoopRunResult;
enum {
  kCFRunLoopRunFinished = 1,  // the mode has no source and no timer
  kCFRunLoopRunStopped = 2,   // CFRunLoopStop
  kCFRunLoopRunTimedOut = 3,
  kCFRunLoopRunHandledSource = 4,  // returnAfterSourceHandled
};

CF_EXTERN_C CFRunLoopRef CFRunLoopGetCurrent(void);

// Runs the current thread's loop in the default mode until it is stopped, or
// returns at once when that mode has no source and no timer.
CF_EXTERN_C void CFRunLoopRun(void);
CF_EXTERN_C CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                                  Boolean returnAfterSourceHandled);
// Makes the running (or the next) run of rl return kCFRunLoopRunStopped.
CF_EXTERN_C void CFRunLoopStop(CFRunLoopRef rl);
CF_EXTERN_C void CFRunLoopWakeUp(CFRunLoopRef rl);
CF_EXTERN_C Boolean CFRunLoopIsWaiting(CFRunLoopRef rl);

CF_EXTERN_C void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
CF_EXTERN_C void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source,
                                       CFRunLoopMode mode);
CF_EXTERN_C Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef source,
                                            CFRunLoopMode mode);
// The loop retains the timer until it is removed, invalidated or, when it
// does not repeat, has fired.
CF_EXTERN_C void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode);
CF_EXTERN_C void CFRunLoopRemoveTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode);
CF_EXTERN_C Boolean CFRunLoopContainsTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer,
                                           CFRunLoopMode mode);

// Removes the source from every loop it is in; it never fires again.
CF_EXTERN_C void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);
CF_EXTERN_C Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source);
CF_EXTERN_C CFIndex CFRunLoopSourceGetOrder(CFRunLoopSourceRef source);
