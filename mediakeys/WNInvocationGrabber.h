// WNInvocationGrabber: turns one message into a deferred call.
//
// A grabber holds one object. The next message sent to the grabber that the
// grabber does not answer itself is not run: it is captured as an
// NSInvocation aimed at the held object, with its arguments retained. The
// category below gives every object five ways to make one, used as a single
// expression:
//
//   [[tap grab] pauseTapOnTapThread:YES];        // captured; take .invocation
//   [[obj inBackground] reload];                  // runs on a new thread
//   [[obj onMainAsync:YES] refresh];              // later, on the main thread
//   [[obj nextRunloop] tick];                     // when this thread's loop turns
//
// The grabber is autoreleased; while a replay is pending the thread, the
// main-thread perform or the timer keeps it alive. When the replayed message
// raises an NSException, the grabber logs it with the stack saved when it was
// made and raises the same exception again.
//
// Manual retain/release. Instance variables live here because the fragile ABI
// needs them for @synthesize.
#pragma once
#import <Foundation/Foundation.h>

__attribute__((visibility("default")))
@interface WNInvocationGrabber : NSObject {
  id _object;
  NSInvocation *_invocation;
  int frameCount;
  char **frameStrings;
  BOOL backgroundAfterForward;
  BOOL onMainAfterForward;
  BOOL waitUntilDone;
}

- (id)initWithObject:(id)obj;
- (id)initWithObject:(id)obj stacktraceSaving:(BOOL)saveStack;
- (void)runInBackground;
- (void)invoke;
- (void)saveBacktrace;
- (void)printBacktrace;

@property(nonatomic, retain) id object;
@property(nonatomic, retain) NSInvocation *invocation;
@property(atomic, assign) BOOL backgroundAfterForward;
@property(atomic, assign) BOOL onMainAfterForward;
@property(atomic, assign) BOOL waitUntilDone;
@end

@interface NSObject (WNInvocationGrabbing)
- (id)grab;
- (id)invokeAfter:(NSTimeInterval)seconds;
- (id)nextRunloop;
- (id)inBackground;
- (id)onMainAsync:(BOOL)async;
@end
