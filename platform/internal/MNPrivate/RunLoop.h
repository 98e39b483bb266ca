// Inside the platform layer only: the classes behind CFRunLoopSourceRef and
// CFMachPortRef, for the frameworks that build on them (event taps are ports).
#pragma once
#ifdef __OBJC__
#import <Foundation/NSObject.h>
#include <CoreFoundation/CFMachPort.h>

// A run-loop source: signalled from any thread, performed on the thread of a
// loop that holds it, in the modes it was added for.
@interface MNRunLoopSource : NSObject {
 @package
  struct MNSourceState *_state;
}
- (instancetype)initWithOrder:(CFIndex)order;
// The work of one signal; runs on the loop's thread with no lock held.
- (void)perform;
// Marks the source pending and wakes every loop that holds it.
- (void)signal;
- (CFIndex)order;
- (BOOL)isValid;
- (void)invalidate;
@end

// A port: messages (any object) queue up until its source's loop takes them,
// one per pass, and hands each to -handleMessage: on the loop's thread.
@interface MNMachPort : NSObject {
 @package
  struct MNPortState *_port;
}
// Queues the message and signals the source; NO when the port is invalid.
- (BOOL)sendMessage:(id)message;
// Subclasses: one message, on the thread of the loop that serves the port.
- (void)handleMessage:(id)message;
// Subclasses: a queued message that invalidation dropped, on the invalidating thread.
- (void)dropMessage:(id)message;
- (BOOL)isValid;
- (void)invalidate;
// The source, made on first use; nil when the port is invalid or the next
// creation was made to fail.
- (MNRunLoopSource *)runLoopSource;
@end

// For the session event stream's driver: the next CFMachPortCreateRunLoopSource fails.
CF_EXTERN_C void MNMachPortFailNextRunLoopSourceCreation(void);
#endif
