// Two places where GNUstep 1.28 behaves otherwise than Cocoa, made to behave
// as Cocoa code expects. Both are set once, when the corrections library loads,
// and cover every object of the process.
//
// 1. -performSelectorOnMainThread:withObject:waitUntilDone: queues only for
//    the default and connection-reply modes, so a message sent that way never
//    runs while the main thread runs a modal panel or tracks an event. Cocoa
//    queues it in the common modes; so do we, naming them (GNUstep's
//    NSRunLoopCommonModes is only a name, not a set). Three more differences
//    come with it. GNUstep runs the message at once, in the sender, while the
//    main thread has no run loop yet. A mode without a source of its own is
//    never entered: running it returns at once, leaving queued messages
//    queued; a pipe of ours that never becomes readable is a source of the
//    main run loop in every common mode. And a sender on another thread that
//    waits has the message's exception raised in itself; in Cocoa it stays on
//    the main thread, so such a sender queues the message wrapped in a perform
//    of ours that wakes it once the message has returned or raised.
//
// 2. When -methodSignatureForSelector: gives nil, GNUstep's forwarding falls
//    back on the types that the compiler stored with the selector and calls
//    -forwardInvocation: anyway. Cocoa treats nil as "not recognised" and
//    raises in the sender; proxies that answer nil for what they cannot
//    forward rely on that. Only objects that answer signatures themselves
//    and hand the message to no other object are changed.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#include <objc/message.h>
#include <objc/runtime.h>

#include <atomic>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

NSArray *commonModes() {
  static NSArray *modes =
      [[NSArray alloc] initWithObjects:NSDefaultRunLoopMode, NSConnectionReplyMode,
                                       NSModalPanelRunLoopMode, NSEventTrackingRunLoopMode, nil];
  return modes;
}

}  // namespace

// Watches the read end of a pipe that nobody writes to, on the main run loop.
@interface MNMainLoopSource : NSObject <RunLoopEvents> {
  int readFd;
  int writeFd;  // kept open: a closed write end makes the read end readable
}
+ (BOOL)installed;
+ (void)installOnMainThread;
@end

// One message for the main thread, sent by a waiting sender on another
// thread: -run sends it and then wakes the sender, also when it raised. Not
// a second item queued behind it: a message that turns the main run loop
// itself would run that item before it has ended.
@interface MNMainPerform : NSObject {
  id target;  // retained until the message has run
  SEL selector;
  id argument;  // retained until the message has run
  NSCondition *condition;
  BOOL done;
}
- (id)initWithTarget:(id)aTarget selector:(SEL)aSelector argument:(id)anArgument;
- (void)run;
- (void)waitUntilRun;
@end

namespace {
std::atomic<bool> sourceInstalled{false};  // set once, on the main thread
}

@implementation MNMainLoopSource
+ (BOOL)installed {
  return sourceInstalled.load();
}

+ (void)installOnMainThread {
  if (sourceInstalled.load()) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  MNMainLoopSource *source = [[MNMainLoopSource alloc] init];  // lives as long as the process
  source->readFd = fds[0];
  source->writeFd = fds[1];
  NSRunLoop *loop = [NSRunLoop currentRunLoop];
  for (NSString *mode in commonModes())
    [loop addEvent:(void *)(intptr_t)source->readFd type:ET_RDESC watcher:source forMode:mode];
  sourceInstalled.store(true);
}

- (void)receivedEvent:(void *)data
                 type:(RunLoopEventType)type
                extra:(void *)extra
              forMode:(NSString *)mode {
  // Never readable.
}
@end

@implementation MNMainPerform
- (id)initWithTarget:(id)aTarget selector:(SEL)aSelector argument:(id)anArgument {
  self = [super init];
  target = [aTarget retain];
  selector = aSelector;
  argument = [anArgument retain];
  condition = [[NSCondition alloc] init];
  return self;
}
- (void)dealloc {
  [target release];
  [argument release];
  [condition release];
  [super dealloc];
}
- (void)run {
  @try {
    [target performSelector:selector withObject:argument];
  } @finally {
    // Let go on the main thread, as GNUstep's own perform does.
    [target release];
    target = nil;
    [argument release];
    argument = nil;
    [condition lock];
    done = YES;
    [condition signal];
    [condition unlock];
  }
}
- (void)waitUntilRun {
  [condition lock];
  while (!done) [condition wait];
  [condition unlock];
}
@end

namespace {

void performOnMainInCommonModes(id self, SEL, SEL aSelector, id arg, BOOL wait) {
  NSArray *modes = commonModes();
  if ([NSThread isMainThread]) {
    // Made now, the run loop keeps GNUstep from running the message at once.
    [NSRunLoop currentRunLoop];
    [MNMainLoopSource installOnMainThread];
    [self performSelectorOnMainThread:aSelector withObject:arg waitUntilDone:wait modes:modes];
    return;
  }
  // Until the main thread has our source, a common mode with no source of
  // its own is not entered.
  if (![MNMainLoopSource installed])
    [MNMainLoopSource performSelectorOnMainThread:@selector(installOnMainThread)
                                       withObject:nil
                                    waitUntilDone:NO
                                            modes:modes];
  if (!wait) {
    [self performSelectorOnMainThread:aSelector withObject:arg waitUntilDone:NO modes:modes];
    return;
  }
  // A message that raises leaves its exception on the main thread, where
  // GNUstep's run loop logs it; the sender is woken all the same.
  MNMainPerform *perform = [[MNMainPerform alloc] initWithTarget:self
                                                        selector:aSelector
                                                        argument:arg];
  [perform performSelectorOnMainThread:@selector(run) withObject:nil waitUntilDone:NO modes:modes];
  [perform waitUntilRun];
  [perform release];
}

IMP (*gnustepForward)(id, SEL);

id raiseUnrecognised(id self, SEL _cmd, ...) {
  [self doesNotRecognizeSelector:_cmd];
  return nil;
}

// For a result returned through memory the caller passes its address first.
void raiseUnrecognisedStret(void *, id self, SEL _cmd, ...) {
  [self doesNotRecognizeSelector:_cmd];
}

// Whether a send of sel expects its result through memory, as far as the
// types stored with the selector tell (x86-64: aggregates over 16 bytes).
bool returnsThroughMemory(SEL sel) {
  const char *types = sel_getTypeEncoding(sel);
  if (types == NULL) return false;
  types = objc_skip_type_qualifiers(types);
  return (*types == '{' || *types == '(') && objc_sizeof_type(types) > 16;
}

// NSObject's own answers, for instances and for classes.
IMP plainSignature, plainClassSignature;

// Only a class that answers -methodSignatureForSelector: itself says "not
// recognised" with nil. One that leaves it to NSObject and forwards in
// -forwardInvocation: relies on GNUstep's types; it keeps them.
bool answersSignaturesItself(Class cls) {
  if (!class_respondsToSelector(cls, @selector(methodSignatureForSelector:)) ||
      !class_respondsToSelector(cls, @selector(doesNotRecognizeSelector:)))
    return false;
  IMP imp = class_getMethodImplementation(cls, @selector(methodSignatureForSelector:));
  return imp != plainSignature && imp != plainClassSignature;
}

// As in Cocoa, an object that hands the message to another one at once
// comes before any signature.
bool handsOn(id receiver, Class cls, SEL sel) {
  if (!class_respondsToSelector(cls, @selector(forwardingTargetForSelector:))) return false;
  id other = [receiver forwardingTargetForSelector:sel];
  return other != nil && other != receiver;
}

IMP forwardUnlessUnknown(id receiver, SEL sel) {
  // A nil receiver comes from class_getMethodImplementation; a receiver
  // without the NSObject protocol gets GNUstep's own treatment.
  if (receiver != nil) {
    Class cls = object_getClass(receiver);
    if (answersSignaturesItself(cls) && !handsOn(receiver, cls, sel) &&
        [receiver methodSignatureForSelector:sel] == nil)
      return returnsThroughMemory(sel) ? (IMP)raiseUnrecognisedStret : (IMP)raiseUnrecognised;
  }
  return gnustepForward ? gnustepForward(receiver, sel) : NULL;
}

}  // namespace

@implementation MNMainLoopSource (Load)
// Runs once the run time has taken in this class, while the library loads.
+ (void)load {
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  Method perform = class_getInstanceMethod(
      [NSObject class], @selector(performSelectorOnMainThread:withObject:waitUntilDone:));
  if (perform != NULL) method_setImplementation(perform, (IMP)performOnMainInCommonModes);

  // gnustep-base installs its forwarding hook when it loads, before us.
  if (__objc_msg_forward2 != forwardUnlessUnknown) {
    plainSignature =
        class_getMethodImplementation([NSObject class], @selector(methodSignatureForSelector:));
    plainClassSignature = class_getMethodImplementation(object_getClass([NSObject class]),
                                                        @selector(methodSignatureForSelector:));
    gnustepForward = __objc_msg_forward2;
    // Other threads may already be sending: they must find all of the above
    // set once they find the hook.
    std::atomic_thread_fence(std::memory_order_release);
    __objc_msg_forward2 = forwardUnlessUnknown;
  }

  // Loaded on the process's first thread, the main thread: its run loop and
  // our source can be made now.
  if (getpid() == (pid_t)syscall(SYS_gettid)) {
    [NSRunLoop currentRunLoop];
    [MNMainLoopSource installOnMainThread];
  }
  [pool drain];
}
@end
