// What platform/gnustep changes for every object of the process once
// libwendrel is loaded, and what it must leave as GNUstep has it.
#import "grabber_support.h"

#import <AppKit/AppKit.h>  // the run-loop modes of panels and event tracking

#include <gtest/gtest.h>
#include <objc/runtime.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

@interface Answerer : NSObject
- (int)answer;
@end
@implementation Answerer
- (int)answer {
  return 42;
}
@end

// Hands what it does not implement to another object at once.
@interface FastForwarder : NSObject {
 @public
  Answerer *target;
}
@end
@implementation FastForwarder
- (id)forwardingTargetForSelector:(SEL)sel {
  return target;
}
@end

// Answers signatures itself, then also hands messages on at once: the hand-on
// comes first, as for any other object.
@interface SigningFastForwarder : FastForwarder
@end
@implementation SigningFastForwarder
- (NSMethodSignature *)methodSignatureForSelector:(SEL)sel {
  return [super methodSignatureForSelector:sel];
}
@end

// Leaves signatures to NSObject and forwards in -forwardInvocation:, from the
// types the compiler stored with the selector.
@interface InvocationForwarder : NSObject {
 @public
  Answerer *target;
}
@end
@implementation InvocationForwarder
- (void)forwardInvocation:(NSInvocation *)inv {
  [inv invokeWithTarget:target];
}
@end

// Answers signatures itself and has none for what it cannot forward.
@interface Refuser : NSObject {
 @public
  int forwarded;
}
@end
@implementation Refuser
- (NSMethodSignature *)methodSignatureForSelector:(SEL)sel {
  return [super methodSignatureForSelector:sel];
}
- (void)forwardInvocation:(NSInvocation *)inv {
  forwarded++;
}
@end

namespace {

NSString *raisedBy(const std::function<void()> &send) {
  @try {
    send();
  } @catch (NSException *e) {
    return [e name];
  }
  return nil;
}

}  // namespace

TEST(Forwarding, ObjectsThatHandMessagesOnStillDoSo) {
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  Answerer *answerer = [[[Answerer alloc] init] autorelease];
  FastForwarder *fast = [[[FastForwarder alloc] init] autorelease];
  SigningFastForwarder *signingFast = [[[SigningFastForwarder alloc] init] autorelease];
  InvocationForwarder *slow = [[[InvocationForwarder alloc] init] autorelease];
  fast->target = signingFast->target = slow->target = answerer;
  int result = 0;
  EXPECT_EQ(raisedBy([&] { result = [(Answerer *)fast answer]; }), nil);
  EXPECT_EQ(result, 42);
  result = 0;
  EXPECT_EQ(raisedBy([&] { result = [(Answerer *)signingFast answer]; }), nil);
  EXPECT_EQ(result, 42);
  result = 0;
  EXPECT_EQ(raisedBy([&] { result = [(Answerer *)slow answer]; }), nil);
  EXPECT_EQ(result, 42);
  [pool drain];
}

TEST(Forwarding, NoSignatureRaisesInTheSender) {
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  Refuser *refuser = [[[Refuser alloc] init] autorelease];
  EXPECT_NSEQ(raisedBy([&] { [(Answerer *)refuser answer]; }), NSInvalidArgumentException);
  EXPECT_EQ(refuser->forwarded, 0);
  [pool drain];
}

TEST(MainThreadPerform, AnotherThreadWakesAMainLoopWaitingInAnyCommonMode) {
  // The main loop waits in one long pass; the message must end the wait, not
  // the pass's limit.
  for (NSString *mode :
       {NSDefaultRunLoopMode, NSModalPanelRunLoopMode, NSEventTrackingRunLoopMode}) {
    SCOPED_TRACE([mode UTF8String]);
    NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
    Recorder *r = [[[Recorder alloc] init] autorelease];
    std::thread sender([&] {
      NSAutoreleasePool *threadPool = [[NSAutoreleasePool alloc] init];
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      [r performSelectorOnMainThread:@selector(noteRun) withObject:nil waitUntilDone:NO];
      [threadPool drain];
    });
    auto start = std::chrono::steady_clock::now();
    NSDate *limit = [NSDate dateWithTimeIntervalSinceNow:60];
    while ([r calls] == 0 && [limit timeIntervalSinceNow] > 0)
      [[NSRunLoop currentRunLoop] runMode:mode beforeDate:limit];
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sender.join();
    EXPECT_EQ([r calls], 1);
    EXPECT_TRUE([r ranOnMain]);
    EXPECT_LT(waited, 30.0);
    [pool drain];
  }
}

TEST(MainThreadPerform, WaitingSenderOnAnotherThreadReturnsWhenTheMessageRaised) {
  // The exception stays on the main thread (GNUstep's run loop logs it); the
  // sender is not handed it and returns once the message has run.
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  Recorder *r = [[[Recorder alloc] init] autorelease];
  std::atomic<bool> returned{false};
  std::atomic<bool> senderCaught{false};
  std::thread sender([&] {
    NSAutoreleasePool *threadPool = [[NSAutoreleasePool alloc] init];
    @try {
      [r performSelectorOnMainThread:@selector(autoreleaseCountedAndRaise)
                          withObject:nil
                       waitUntilDone:YES];
    } @catch (id e) {
      senderCaught = true;
    }
    returned = true;
    [threadPool drain];
  });
  CapturedOutput output;
  NSDate *limit = [NSDate dateWithTimeIntervalSinceNow:30];
  while (!returned && [limit timeIntervalSinceNow] > 0) {
    NSAutoreleasePool *passPool = [[NSAutoreleasePool alloc] init];
    @try {
      [[NSRunLoop currentRunLoop] runMode:NSDefaultRunLoopMode
                               beforeDate:[NSDate dateWithTimeIntervalSinceNow:0.05]];
    } @catch (NSException *e) {
      // Where Cocoa's run loop hands it on.
    }
    [passPool drain];
  }
  output.finish();
  ASSERT_TRUE(returned) << "the sender still waits";
  sender.join();
  EXPECT_FALSE(senderCaught);
  EXPECT_EQ([r calls], 1);
  [pool drain];
}

namespace {

// The sender thread under watch: each main-thread perform it queues is held
// until the message under test has begun on the main thread, and its next
// -[NSCondition wait] is reported.
std::atomic<void *> gWatchedSender{nullptr};
std::atomic<bool> gWatchedSenderBlocked{false};
std::atomic<bool> gMessageBegun{false};
IMP gConditionWait = nullptr;
IMP gPerformInModes = nullptr;

bool onWatchedSender() { return (void *)[NSThread currentThread] == gWatchedSender.load(); }

void reportingConditionWait(id self, SEL cmd) {
  if (onWatchedSender()) gWatchedSenderBlocked = true;
  ((void (*)(id, SEL))gConditionWait)(self, cmd);
}

// The main thread takes up what is queued for it in batches; holding the
// sender here makes whatever it queues next arrive while the message runs.
void holdingPerformInModes(id self, SEL cmd, SEL sel, id arg, BOOL wait, NSArray *modes) {
  ((void (*)(id, SEL, SEL, id, BOOL, NSArray *))gPerformInModes)(self, cmd, sel, arg, wait, modes);
  if (onWatchedSender() && !class_isMetaClass(object_getClass(self)))
    while (!gMessageBegun) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void watchSender(NSThread *thread) {
  if (gConditionWait == nullptr) {
    Method wait = class_getInstanceMethod([NSCondition class], @selector(wait));
    gConditionWait = method_getImplementation(wait);
    method_setImplementation(wait, (IMP)reportingConditionWait);
    Method perform = class_getInstanceMethod(
        [NSObject class], @selector(performSelectorOnMainThread:withObject:waitUntilDone:modes:));
    gPerformInModes = method_getImplementation(perform);
    method_setImplementation(perform, (IMP)holdingPerformInModes);
  }
  gWatchedSenderBlocked = false;
  gMessageBegun = false;
  gWatchedSender = (void *)thread;
}

}  // namespace

// A message that turns the main run loop itself (as a modal session or a
// question to the user does) until its sender blocks, and then some more.
@interface NestedRunner : NSObject {
 @public
  std::atomic<bool> senderReturned;
  std::atomic<bool> senderReturnedWhileRunning;
  std::atomic<bool> ended;
}
- (int)answerAfterNestedRun;
- (void)runNested;
@end

@implementation NestedRunner
- (int)answerAfterNestedRun {
  gMessageBegun = true;
  NSDate *limit = [NSDate dateWithTimeIntervalSinceNow:20];
  while (!gWatchedSenderBlocked && !senderReturned && [limit timeIntervalSinceNow] > 0)
    [[NSRunLoop currentRunLoop] runMode:NSDefaultRunLoopMode
                             beforeDate:[NSDate dateWithTimeIntervalSinceNow:0.01]];
  // Whatever the sender queued before it blocked is performed by these passes.
  for (int pass = 0; pass < 20 && !senderReturned; pass++)
    [[NSRunLoop currentRunLoop] runMode:NSDefaultRunLoopMode
                             beforeDate:[NSDate dateWithTimeIntervalSinceNow:0.01]];
  senderReturnedWhileRunning = senderReturned.load();
  ended = true;
  return 42;
}
- (void)runNested {
  (void)[self answerAfterNestedRun];
}
@end

TEST(MainThreadPerform, WaitingSenderReturnsOnlyAfterAMessageThatRunsTheRunLoopHasEnded) {
  struct Case {
    const char *name;
    int (*send)(NestedRunner *runner);
  } cases[] = {
      {"onMainAsync: NO",
       [](NestedRunner *r) { return [[r onMainAsync:NO] answerAfterNestedRun]; }},
      {"performSelectorOnMainThread: waiting",
       [](NestedRunner *r) {
         [r performSelectorOnMainThread:@selector(runNested) withObject:nil waitUntilDone:YES];
         return r->ended.load() ? 42 : 0;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
    NestedRunner *runner = [[[NestedRunner alloc] init] autorelease];
    std::atomic<int> result{-1};
    std::atomic<bool> watching{false};
    std::thread sender([&] {
      NSAutoreleasePool *threadPool = [[NSAutoreleasePool alloc] init];
      watchSender([NSThread currentThread]);
      watching = true;
      result = c.send(runner);
      runner->senderReturned = true;
      [threadPool drain];
    });
    ASSERT_TRUE(waitUntil([&] { return watching.load(); }));
    EXPECT_TRUE(
        runLoopUntil([&] { return runner->senderReturned.load(); }, NSDefaultRunLoopMode, 30));
    sender.join();
    gWatchedSender = nullptr;
    EXPECT_TRUE(gWatchedSenderBlocked) << "the sender never waited";
    EXPECT_FALSE(runner->senderReturnedWhileRunning)
        << "the sender was released while its message ran";
    EXPECT_EQ(result.load(), 42);
    [pool drain];
  }
}
