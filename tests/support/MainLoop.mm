#import <AppKit/AppKit.h>
#include <MNSupport/MainLoop.h>

#include <chrono>
#include <thread>

namespace mnsupport {

namespace {
// Short turns, so that a condition set by another thread is seen soon.
constexpr double kTurn = 0.01;
}  // namespace

bool TurnMainLoop(double seconds, NSString *mode) {
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  BOOL ran = [[NSRunLoop currentRunLoop] runMode:mode
                                      beforeDate:[NSDate dateWithTimeIntervalSinceNow:seconds]];
  [pool drain];
  return ran;
}

void TurnApplicationLoop(double seconds) {
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  NSEvent *e;
  while ((e = [NSApp nextEventMatchingMask:NSAnyEventMask
                                 untilDate:[NSDate distantPast]
                                    inMode:NSDefaultRunLoopMode
                                   dequeue:YES]) != nil)
    [NSApp sendEvent:e];
  [[NSRunLoop currentRunLoop] runMode:NSDefaultRunLoopMode
                           beforeDate:[NSDate dateWithTimeIntervalSinceNow:seconds]];
  [pool drain];
}

bool PumpMainLoopUntil(const std::function<bool()> &condition, double timeout, NSString *mode) {
  NSDate *end = [NSDate dateWithTimeIntervalSinceNow:timeout];
  while (!condition()) {
    if ([end timeIntervalSinceNow] <= 0) return condition();
    // runMode: returns at once when the mode has no source; do not spin hot.
    if (!TurnMainLoop(kTurn, mode)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void PumpMainLoopFor(double seconds, NSString *mode) {
  PumpMainLoopUntil([] { return false; }, seconds, mode);
}

}  // namespace mnsupport
