// Two places where GNUstep 1.28 behaves otherwise than Cocoa, made to behave
// as Cocoa code expects. Both are set once, when the platform library loads,
// and cover every object of the process.
//
// 1. -performSelectorOnMainThread:withObject:waitUntilDone: queues only for
//    the default and connection-reply modes, so a message sent that way never
//    runs while the main thread runs a modal panel or tracks an event. Cocoa
//    queues it in the common modes; so do we, naming them (GNUstep's
//    NSRunLoopCommonModes is only a name, not a set). Nor does it wait for a
//    later pass when the main thread has not made its run loop yet.
//
// 2. When -methodSignatureForSelector: gives nil, GNUstep's forwarding falls
//    back on the types that the compiler stored with the selector and calls
//    -forwardInvocation: anyway. Cocoa treats nil as "not recognised" and
//    raises in the sender; proxies that answer nil for what they cannot
//    forward rely on that.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#include <objc/message.h>
#include <objc/runtime.h>

namespace {

NSArray *commonModes() {
  static NSArray *modes = [[NSArray alloc] initWithObjects:NSDefaultRunLoopMode, NSConnectionReplyMode,
                                                           NSModalPanelRunLoopMode,
                                                           NSEventTrackingRunLoopMode, nil];
  return modes;
}

void performOnMainInCommonModes(id self, SEL, SEL aSelector, id arg, BOOL wait) {
  // GNUstep runs the message at once, in the sender, while the main thread
  // has no run loop yet; on Cocoa the main thread always has one.
  [NSRunLoop mainRunLoop];
  [self performSelectorOnMainThread:aSelector withObject:arg waitUntilDone:wait modes:commonModes()];
}

IMP (*gnustepForward)(id, SEL);

id raiseUnrecognised(id self, SEL _cmd, ...) {
  [self doesNotRecognizeSelector:_cmd];
  return nil;
}

IMP forwardUnlessUnknown(id receiver, SEL sel) {
  // A nil receiver comes from class_getMethodImplementation; a receiver
  // without the NSObject protocol gets GNUstep's own treatment.
  if (receiver != nil) {
    Class cls = object_getClass(receiver);
    if (class_respondsToSelector(cls, @selector(methodSignatureForSelector:)) &&
        class_respondsToSelector(cls, @selector(doesNotRecognizeSelector:)) &&
        [receiver methodSignatureForSelector:sel] == nil)
      return (IMP)raiseUnrecognised;
  }
  return gnustepForward ? gnustepForward(receiver, sel) : NULL;
}

// Runs as the library loads, maybe before the run time has taken in this
// library's own selectors: name them through the run time, not @selector.
__attribute__((constructor)) void adjustGNUstep() {
  Method perform = class_getInstanceMethod(objc_getClass("NSObject"),
                                           sel_registerName("performSelectorOnMainThread:withObject:waitUntilDone:"));
  if (perform != NULL)
    method_setImplementation(perform, (IMP)performOnMainInCommonModes);

  // gnustep-base installs its forwarding hook when it loads, before us.
  if (__objc_msg_forward2 != forwardUnlessUnknown) {
    gnustepForward = __objc_msg_forward2;
    __objc_msg_forward2 = forwardUnlessUnknown;
  }
}

} // namespace
