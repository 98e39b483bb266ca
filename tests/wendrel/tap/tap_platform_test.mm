// The layer under the tap: run loops, mach ports, event taps on the session
// stream, NSEvent's bridge, autorelease pools and the per-object monitor.
#import <AppKit/AppKit.h>
#include <gtest/gtest.h>

#include <MNDriver/SessionEventStream.h>
#include <objc/objc-autoreleasepool.h>
#include <objc/objc-sync.h>
#include "tap_support.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace taptest;

namespace {
std::atomic<int> gDeallocs{0};
}

// Counts its teardowns and its hits.
@interface Probe : NSObject {
 @public
  std::atomic<int> _hits;
  std::atomic<bool> _onLoopThread;
}
- (void)hit;
@end

@implementation Probe
- (void)dealloc {
  ++gDeallocs;
  [super dealloc];
}
- (void)hit {
  ++_hits;
}
@end

namespace {

NSTimer *zeroTimerFor(Probe *probe) {
  NSInvocation *inv = [NSInvocation
      invocationWithMethodSignature:[probe methodSignatureForSelector:@selector(hit)]];
  [inv setTarget:probe];
  [inv setSelector:@selector(hit)];
  [inv retainArguments];
  return [NSTimer timerWithTimeInterval:0 invocation:inv repeats:NO];
}

// A thread that serves one run loop until it is stopped.
struct LoopThread {
  std::atomic<CFRunLoopRef> loop{nullptr};
  std::atomic<CFRunLoopRunResult> lastResult{0};
  std::thread thread;
  CFRunLoopSourceRef source = nullptr;

  explicit LoopThread(CFRunLoopSourceRef src = nullptr) : source(src) {
    thread = std::thread([this] {
      NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
      CFRunLoopRef rl = CFRunLoopGetCurrent();
      if (source) CFRunLoopAddSource(rl, source, kCFRunLoopCommonModes);
      CFRetain(rl);
      loop = rl;
      // A loop without a source would return at once; keep it alive with a far timer.
      NSTimer *keepAlive = [NSTimer timerWithTimeInterval:3600
                                                   target:[NSNull null]
                                                 selector:@selector(description)
                                                 userInfo:nil
                                                  repeats:NO];
      CFRunLoopAddTimer(rl, (CFRunLoopTimerRef)keepAlive, kCFRunLoopDefaultMode);
      CFRunLoopRun();
      [keepAlive invalidate];
      [pool drain];
    });
    waitUntil([this] { return loop.load() != nullptr; });
  }

  void stop() {
    if (!thread.joinable()) return;
    CFRunLoopStop(loop);
    thread.join();
    CFRelease(loop);
  }
  ~LoopThread() { stop(); }
};

// Records what a test tap's callback saw; its answer is decided by `mode`.
struct TapLog {
  enum Mode { kPass, kRemove, kReplace } mode = kPass;
  std::mutex mutex;
  std::vector<CGEventType> types;
  std::vector<int64_t> data1;
  std::atomic<int> calls{0};
  std::atomic<bool> block{false};
};

CGEventRef recordingCallback(CGEventTapProxy, CGEventType type, CGEventRef event, void *info) {
  TapLog *log = (TapLog *)info;
  while (log->block) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  {
    std::lock_guard<std::mutex> hold(log->mutex);
    log->types.push_back(type);
    log->data1.push_back(MNEventGetData1(event));
  }
  ++log->calls;
  if ((int32_t)type < 0) return event;
  switch (log->mode) {
    case TapLog::kRemove:
      return nullptr;
    case TapLog::kReplace: {
      CGEventRef copy = CGEventCreateCopy(event);
      MNEventSetData1(copy, MNEventGetData1(event) + 1);
      return copy;
    }
    default:
      return event;
  }
}

class Platform : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = [[NSAutoreleasePool alloc] init];
    gDeallocs = 0;
    MNEventStreamSetTimeout(60);
    takeReceived();
  }
  void TearDown() override {
    EXPECT_EQ(0, MNEventStreamTapCount());
    [pool_ drain];
  }
  NSAutoreleasePool *pool_ = nil;
};

std::vector<int64_t> receivedData1() {
  std::vector<int64_t> out;
  for (CGEventRef e : takeReceived()) out.push_back(MNEventGetData1(e));
  return out;
}

void post(int64_t data1) {
  CGEventRef e = MNEventCreateSystemDefined(8, data1, 0);
  MNEventStreamPost(e);
  CFRelease(e);
}

}  // namespace

TEST_F(Platform, RunReturnsAtOnceWithNothingToServe) {
  std::thread t([] { CFRunLoopRun(); });
  t.join();  // would hang if the empty loop waited
  EXPECT_EQ(kCFRunLoopRunFinished, CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, false));
}

TEST_F(Platform, StopBeforeTheRunStillEndsIt) {
  CFRunLoopRef rl = CFRunLoopGetCurrent();
  Probe *probe = [[Probe alloc] init];
  NSTimer *far = [NSTimer timerWithTimeInterval:3600
                                         target:probe
                                       selector:@selector(hit)
                                       userInfo:nil
                                        repeats:NO];
  CFRunLoopAddTimer(rl, (CFRunLoopTimerRef)far, kCFRunLoopCommonModes);
  CFRunLoopStop(rl);
  EXPECT_EQ(kCFRunLoopRunStopped, CFRunLoopRunInMode(kCFRunLoopDefaultMode, 30, false));
  EXPECT_EQ(kCFRunLoopRunTimedOut, CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false))
      << "a stop counts once";
  [far invalidate];
  EXPECT_EQ(kCFRunLoopRunFinished, CFRunLoopRunInMode(kCFRunLoopDefaultMode, 30, false));
  [probe release];
}

TEST_F(Platform, TimerAddedFromAnotherThreadWakesTheLoopAndFiresThere) {
  LoopThread lt;
  Probe *probe = [[Probe alloc] init];
  for (CFRunLoopMode mode : {kCFRunLoopCommonModes, kCFRunLoopDefaultMode}) {
    int before = probe->_hits;
    CFRunLoopAddTimer(lt.loop, (CFRunLoopTimerRef)zeroTimerFor(probe), mode);
    EXPECT_TRUE(waitUntil([&] { return probe->_hits == before + 1; }));
  }
  // A timer for another mode does not fire while the loop runs the default mode.
  NSTimer *other = zeroTimerFor(probe);
  CFRunLoopAddTimer(lt.loop, (CFRunLoopTimerRef)other, CFSTR("SomeOtherMode"));
  CFRunLoopWakeUp(lt.loop);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(2, probe->_hits.load());
  EXPECT_TRUE(CFRunLoopContainsTimer(lt.loop, (CFRunLoopTimerRef)other, CFSTR("SomeOtherMode")));
  lt.stop();
  [pool_ drain];
  pool_ = [[NSAutoreleasePool alloc] init];
  // The ended thread's loop let go of the timer and so of its target.
  [probe release];
  EXPECT_EQ(1, gDeallocs.load());
}

TEST_F(Platform, SourceAddedFromAnotherThreadIsServedOnTheLoopsThread) {
  TapLog log;
  CFMachPortRef tap = CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, 0,
                                       CGEventMaskBit(14), recordingCallback, &log);
  CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(kCFAllocatorSystemDefault, tap, 0);
  LoopThread lt;  // sleeping, with no source
  ASSERT_TRUE(waitUntil([&] { return CFRunLoopIsWaiting(lt.loop); }));
  CFRunLoopAddSource(lt.loop, source, kCFRunLoopCommonModes);
  EXPECT_TRUE(CFRunLoopContainsSource(lt.loop, source, kCFRunLoopDefaultMode));
  post(5);
  EXPECT_EQ(std::vector<int64_t>{5}, log.data1);
  CFRunLoopRemoveSource(lt.loop, source, kCFRunLoopCommonModes);
  EXPECT_FALSE(CFRunLoopContainsSource(lt.loop, source, kCFRunLoopDefaultMode));
  CFMachPortInvalidate(tap);
  CFRelease(source);
  CFRelease(tap);
}

TEST_F(Platform, RepeatingTimerWaitsItsIntervalBetweenFirings) {
  LoopThread lt;
  Probe *probe = [[Probe alloc] init];
  const double interval = 0.05;
  NSTimer *timer = [NSTimer timerWithTimeInterval:interval
                                           target:probe
                                         selector:@selector(hit)
                                         userInfo:nil
                                          repeats:YES];
  const auto start = std::chrono::steady_clock::now();
  CFRunLoopAddTimer(lt.loop, (CFRunLoopTimerRef)timer, kCFRunLoopCommonModes);
  EXPECT_TRUE(waitUntil([&] { return probe->_hits >= 3; })) << "it fires again";
  // A slow machine fires it less often, never more often.
  const int hits = probe->_hits;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LE(hits, (int)(elapsed / interval) + 2) << "fired without waiting its interval";
  CFRunLoopRemoveTimer(lt.loop, (CFRunLoopTimerRef)timer, kCFRunLoopCommonModes);
  lt.stop();
  [timer invalidate];
  [probe release];
}

TEST_F(Platform, TimerForALoopWhoseThreadEndedNeverFiresAndIsReleased) {
  LoopThread lt;
  CFRunLoopRef rl = (CFRunLoopRef)CFRetain(lt.loop);
  lt.stop();
  Probe *probe = [[Probe alloc] init];
  {
    NSAutoreleasePool *p = [[NSAutoreleasePool alloc] init];
    CFRunLoopAddTimer(rl, (CFRunLoopTimerRef)zeroTimerFor(probe), kCFRunLoopCommonModes);
    [p drain];
  }
  CFRelease(rl);
  EXPECT_EQ(0, probe->_hits.load());
  [probe release];
  EXPECT_EQ(1, gDeallocs.load());
}

TEST_F(Platform, TapsSeeEventsInStreamOrderAndDecideWhatGoesOn) {
  TapLog head, second, tail, listener;
  head.mode = TapLog::kReplace;  // data1 + 1
  CFMachPortRef tTail = CGEventTapCreate(kCGSessionEventTap, kCGTailAppendEventTap, 0,
                                         CGEventMaskBit(14), recordingCallback, &tail);
  CFMachPortRef tSecond = CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, 0,
                                           CGEventMaskBit(14), recordingCallback, &second);
  CFMachPortRef tHead = CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, 0,
                                         CGEventMaskBit(14), recordingCallback, &head);
  CFMachPortRef tListen = CGEventTapCreate(kCGAnnotatedSessionEventTap, kCGHeadInsertEventTap,
                                           kCGEventTapOptionListenOnly, CGEventMaskBit(14),
                                           recordingCallback, &listener);
  listener.mode = TapLog::kRemove;  // a listener cannot remove
  std::vector<CFMachPortRef> taps = {tHead, tSecond, tTail, tListen};
  std::vector<LoopThread *> threads;
  for (CFMachPortRef t : taps) {
    CFRunLoopSourceRef s = CFMachPortCreateRunLoopSource(kCFAllocatorSystemDefault, t, 0);
    threads.push_back(new LoopThread(s));
    CFRelease(s);
  }
  NSArray *order = [(NSArray *)MNEventStreamCopyTaps() autorelease];
  ASSERT_EQ(4u, [order count]);
  EXPECT_EQ((id)tHead, [order objectAtIndex:0]);
  EXPECT_EQ((id)tSecond, [order objectAtIndex:1]);
  EXPECT_EQ((id)tTail, [order objectAtIndex:2]);
  EXPECT_EQ((id)tListen, [order objectAtIndex:3]);

  post(100);
  EXPECT_EQ(std::vector<int64_t>{101}, receivedData1()) << "the head's change reaches the end";
  EXPECT_EQ(std::vector<int64_t>{101}, second.data1);
  ASSERT_TRUE(waitUntil([&] { return listener.calls == 1; }));

  second.mode = TapLog::kRemove;
  post(200);
  EXPECT_TRUE(receivedData1().empty());
  EXPECT_EQ(1, tail.calls.load()) << "taps behind a removal do not see the event";

  // A disabled tap and a tap whose mask lacks the type are skipped.
  CGEventTapEnable(tSecond, false);
  post(300);
  EXPECT_EQ(std::vector<int64_t>{301}, receivedData1());
  CGEventRef key = CGEventCreate(nullptr);
  CGEventSetType(key, kCGEventKeyDown);
  MNEventStreamPost(key);
  CFRelease(key);
  EXPECT_EQ(1u, takeReceived().size());
  EXPECT_EQ(3, head.calls.load());

  for (CFMachPortRef t : taps) {
    CFMachPortInvalidate(t);
    CFRelease(t);
  }
  for (LoopThread *lt : threads) delete lt;
}

TEST_F(Platform, MessagesWaitForTheSourceAndInvalidationEndsTheirLoop) {
  TapLog log;
  CFMachPortRef tap = CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, 0,
                                       CGEventMaskBit(14), recordingCallback, &log);
  CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(kCFAllocatorSystemDefault, tap, 0);
  std::thread poster([] {
    NSAutoreleasePool *p = [[NSAutoreleasePool alloc] init];
    post(1);
    post(2);
    [p drain];
  });
  // No loop serves the tap yet: the first event waits for one.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(0, log.calls.load());

  std::atomic<CFRunLoopRunResult> result{0};
  std::thread server([&] {
    NSAutoreleasePool *p = [[NSAutoreleasePool alloc] init];
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
    result = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 60, false);
    [p drain];
  });
  poster.join();
  EXPECT_EQ((std::vector<int64_t>{1, 2}), log.data1);
  EXPECT_EQ((std::vector<int64_t>{1, 2}), receivedData1());

  CFMachPortInvalidate(tap);
  server.join();
  EXPECT_EQ(kCFRunLoopRunFinished, result.load()) << "the source left the loop";
  EXPECT_FALSE(CFRunLoopSourceIsValid(source));
  EXPECT_EQ(0, MNEventStreamTapCount());
  CFRelease(source);
  CFRelease(tap);
}

TEST_F(Platform, ASlowTapIsDisabledAndToldSo) {
  TapLog log;
  log.mode = TapLog::kRemove;
  CFMachPortRef tap = CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, 0,
                                       CGEventMaskBit(14), recordingCallback, &log);
  CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(kCFAllocatorSystemDefault, tap, 0);
  LoopThread lt(source);
  MNEventStreamSetTimeout(0.1);
  log.block = true;
  post(7);
  EXPECT_EQ(std::vector<int64_t>{7}, receivedData1()) << "a timed-out event goes on";
  EXPECT_FALSE(CGEventTapIsEnabled(tap));
  log.block = false;
  ASSERT_TRUE(waitUntil([&] { return log.calls == 2; }));
  {
    std::lock_guard<std::mutex> hold(log.mutex);
    EXPECT_EQ(kCGEventTapDisabledByTimeout, log.types[1]);
  }
  post(8);
  EXPECT_EQ(std::vector<int64_t>{8}, receivedData1()) << "a disabled tap is skipped";

  MNEventStreamSetTimeout(60);
  CGEventTapEnable(tap, true);
  MNEventStreamDisableTapByUserInput(tap);
  EXPECT_FALSE(CGEventTapIsEnabled(tap));
  ASSERT_TRUE(waitUntil([&] { return log.calls == 3; }));
  {
    std::lock_guard<std::mutex> hold(log.mutex);
    EXPECT_EQ(kCGEventTapDisabledByUserInput, log.types[2]);
  }
  CFMachPortInvalidate(tap);
  CFRelease(tap);
  CFRelease(source);
}

TEST_F(Platform, TheDriverCanRefuseTheNextTapOrSource) {
  TapLog log;
  MNEventStreamFailNextTapCreation();
  EXPECT_EQ(nullptr, CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, 0,
                                      CGEventMaskBit(14), recordingCallback, &log));
  CFMachPortRef tap = CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, 0,
                                       CGEventMaskBit(14), recordingCallback, &log);
  ASSERT_NE(nullptr, tap) << "only the next one fails";
  MNEventStreamFailNextSourceCreation();
  EXPECT_EQ(nullptr, CFMachPortCreateRunLoopSource(kCFAllocatorSystemDefault, tap, 0));
  CFRunLoopSourceRef s = CFMachPortCreateRunLoopSource(kCFAllocatorSystemDefault, tap, 0);
  EXPECT_NE(nullptr, s);
  CFMachPortInvalidate(tap);
  EXPECT_EQ(nullptr, CFMachPortCreateRunLoopSource(kCFAllocatorSystemDefault, tap, 0));
  CFRelease(s);
  CFRelease(tap);
}

TEST_F(Platform, NSEventBridgeCarriesTheFieldsAndRaisesForWhatItCannotConvert) {
  CGEventRef e = MNEventCreateSystemDefined(8, 0x100a00, -10);
  NSEvent *ns = [NSEvent eventWithCGEvent:e];
  EXPECT_EQ(NSSystemDefined, [ns type]);
  EXPECT_EQ(8, [ns subtype]);
  EXPECT_EQ(0x100a00, [ns data1]);
  EXPECT_EQ(-10, [ns data2]);

  MNEventSetConvertible(e, false);
  CGEventRef key = CGEventCreate(nullptr);
  CGEventSetType(key, kCGEventKeyDown);
  for (CGEventRef bad : {e, key}) {
    BOOL raised = NO;
    @try {
      [NSEvent eventWithCGEvent:bad];
    } @catch (NSException *ex) {
      raised = [[ex name] isEqualToString:NSInvalidArgumentException];
    }
    EXPECT_TRUE(raised);
  }
  CFRelease(key);
  CFRelease(e);
}

TEST_F(Platform, PoolPopDrainsWhatWasAutoreleasedSincePush) {
  void *outer = objc_autoreleasePoolPush();
  [[[Probe alloc] init] autorelease];
  void *inner = objc_autoreleasePoolPush();
  [[[Probe alloc] init] autorelease];
  objc_autoreleasePoolPop(inner);
  EXPECT_EQ(1, gDeallocs.load());
  objc_autoreleasePoolPop(outer);
  EXPECT_EQ(2, gDeallocs.load());
}

TEST_F(Platform, TheMonitorIsRecursiveAndExcludesOtherThreads) {
  Probe *probe = [[Probe alloc] init];
  ASSERT_EQ(0, objc_sync_enter(probe));
  ASSERT_EQ(0, objc_sync_enter(probe));
  std::atomic<bool> entered{false};
  std::thread other([&] {
    objc_sync_enter(probe);
    entered = true;
    objc_sync_exit(probe);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load());
  objc_sync_exit(probe);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered.load()) << "held once more";
  objc_sync_exit(probe);
  other.join();
  EXPECT_TRUE(entered.load());
  [probe release];
}
