// Two places where GNUstep 1.28 behaves otherwise than Cocoa, made to behave
// as Cocoa code expects. Both are set once, when the platform library loads,
// and cover every object of the process.
//
// 1. -performSelectorOnMainThread:withObject:waitUntilDone: queues only for
//    the default and connection-reply modes, so a message sent that way never
//    runs while the main thread runs a modal panel or tracks an event. Cocoa
//    queues it in the common modes; so do we, naming them (GNUstep's
//    NSRunLoopCommonModes is only a name, not a set). Two more differences
//    come with it: GNUstep runs the message at once, in the sender, while the
//    main thread has no run loop yet; and a message queued from another thread
//    wakes the main run loop only in the default mode. A pipe of our own,
//    watched by the main run loop in every common mode, wakes it in the others.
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

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

NSArray *commonModes() {
  static NSArray *modes = [[NSArray alloc] initWithObjects:NSDefaultRunLoopMode, NSConnectionReplyMode,
                                                           NSModalPanelRunLoopMode,
                                                           NSEventTrackingRunLoopMode, nil];
  return modes;
}

} // namespace

// Watches the read end of the wake-up pipe on the main run loop.
@interface MNMainLoopWaker : NSObject <RunLoopEvents> {
  int readFd;
  int writeFd;
}
+ (MNMainLoopWaker *)installed;
+ (void)installOnMainThread;
- (void)wake;
@end

// Signals a sender on another thread once the main thread has come to it.
@interface MNMainPerformDone : NSObject {
  NSCondition *condition;
  BOOL done;
}
- (void)signal;
- (void)waitForSignal;
@end

namespace {
std::atomic<void *> installedWaker{nullptr};  // a MNMainLoopWaker, set once on the main thread
}

@implementation MNMainLoopWaker
+ (MNMainLoopWaker *)installed {
  return (MNMainLoopWaker *)installedWaker.load(std::memory_order_acquire);
}

+ (void)installOnMainThread {
  if (installedWaker.load() != nullptr)
    return;
  MNMainLoopWaker *waker = [[MNMainLoopWaker alloc] init];
  int fds[2];
  if (pipe(fds) != 0) {
    [waker release];
    return;
  }
  for (int fd : fds) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  waker->readFd = fds[0];
  waker->writeFd = fds[1];
  NSRunLoop *loop = [NSRunLoop currentRunLoop];
  for (NSString *mode in commonModes())
    [loop addEvent:(void *)(intptr_t)waker->readFd type:ET_RDESC watcher:waker forMode:mode];
  installedWaker.store((void *)waker, std::memory_order_release);
}

- (void)wake {
  char byte = 0;
  // A full pipe already holds a wake-up.
  while (write(writeFd, &byte, 1) < 0 && errno == EINTR) {
  }
}

- (void)receivedEvent:(void *)data type:(RunLoopEventType)type extra:(void *)extra forMode:(NSString *)mode {
  char buf[64];
  while (read(readFd, buf, sizeof buf) > 0) {
  }
}
@end

@implementation MNMainPerformDone
- (id)init {
  self = [super init];
  condition = [[NSCondition alloc] init];
  return self;
}
- (void)dealloc {
  [condition release];
  [super dealloc];
}
- (void)signal {
  [condition lock];
  done = YES;
  [condition signal];
  [condition unlock];
}
- (void)waitForSignal {
  [condition lock];
  while (!done)
    [condition wait];
  [condition unlock];
}
@end

namespace {

void performOnMainInCommonModes(id self, SEL, SEL aSelector, id arg, BOOL wait) {
  NSArray *modes = commonModes();
  if ([NSThread isMainThread]) {
    // Made now, the run loop keeps GNUstep from running the message at once.
    [NSRunLoop currentRunLoop];
    [MNMainLoopWaker installOnMainThread];
    [self performSelectorOnMainThread:aSelector withObject:arg waitUntilDone:wait modes:modes];
    return;
  }
  MNMainLoopWaker *waker = [MNMainLoopWaker installed];
  if (waker == nil) {
    // Until the main thread has its waker, only the default mode wakes it.
    [MNMainLoopWaker performSelectorOnMainThread:@selector(installOnMainThread)
                                      withObject:nil
                                   waitUntilDone:NO
                                           modes:modes];
    [self performSelectorOnMainThread:aSelector withObject:arg waitUntilDone:wait modes:modes];
    return;
  }
  // Queue first, then wake: a wake-up before the message is queued could be
  // spent on an empty queue. So a waiting sender cannot let GNUstep wait for
  // it; it waits for a marker queued behind the message, which the main
  // thread runs after it (also when the message raised).
  MNMainPerformDone *marker = wait ? [[MNMainPerformDone alloc] init] : nil;
  [self performSelectorOnMainThread:aSelector withObject:arg waitUntilDone:NO modes:modes];
  if (marker != nil)
    [marker performSelectorOnMainThread:@selector(signal) withObject:nil waitUntilDone:NO modes:modes];
  [waker wake];
  if (marker != nil) {
    [marker waitForSignal];
    [marker release];
  }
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
  if (types == NULL)
    return false;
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
  if (!class_respondsToSelector(cls, @selector(forwardingTargetForSelector:)))
    return false;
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

} // namespace

@implementation MNMainLoopWaker (Load)
// Runs once the run time has taken in this class, while the library loads.
+ (void)load {
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  Method perform = class_getInstanceMethod([NSObject class],
                                           @selector(performSelectorOnMainThread:withObject:waitUntilDone:));
  if (perform != NULL)
    method_setImplementation(perform, (IMP)performOnMainInCommonModes);

  // gnustep-base installs its forwarding hook when it loads, before us.
  if (__objc_msg_forward2 != forwardUnlessUnknown) {
    plainSignature = class_getMethodImplementation([NSObject class], @selector(methodSignatureForSelector:));
    plainClassSignature =
        class_getMethodImplementation(object_getClass([NSObject class]), @selector(methodSignatureForSelector:));
    gnustepForward = __objc_msg_forward2;
    __objc_msg_forward2 = forwardUnlessUnknown;
  }

  // Loaded on the process's first thread, the main thread: its run loop and
  // waker can be made now.
  if (getpid() == (pid_t)syscall(SYS_gettid)) {
    [NSRunLoop currentRunLoop];
    [MNMainLoopWaker installOnMainThread];
  }
  [pool drain];
}
@end
