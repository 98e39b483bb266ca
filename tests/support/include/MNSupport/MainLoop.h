// Turning the current thread's run loop (the main thread's, mostly) from a
// test, a benchmark or the host while the code under it delivers there
// (queued performs, timers, AppKit's events).
#pragma once
#import <Foundation/Foundation.h>

#include <functional>

namespace mnsupport {

// Runs the current run loop once in `mode`, waiting at most `seconds` for a
// source; false when the mode has no source, so that nothing could run.
bool TurnMainLoop(double seconds, NSString *mode = NSDefaultRunLoopMode);

// Hands AppKit's queued events (exposure, window moves) to NSApp, then turns
// the run loop once in the default mode, where the queued performs run.
void TurnApplicationLoop(double seconds);

// Turns the run loop in `mode` until condition() holds or `timeout` seconds
// pass; returns condition().
bool PumpMainLoopUntil(const std::function<bool()> &condition, double timeout,
                       NSString *mode = NSDefaultRunLoopMode);

// Turns the run loop in `mode` for `seconds`.
void PumpMainLoopFor(double seconds, NSString *mode = NSDefaultRunLoopMode);

}  // namespace mnsupport
