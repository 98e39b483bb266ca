// WNWendrel's tap side, driven through the session event stream: what is
// taken and what passes, the flag and the tap's state, the tap thread's life,
// the system's notifications and failures.
#import <AppKit/AppKit.h>
#include <gtest/gtest.h>

#import "WNInvocationGrabber.h"
#import "WNWendrel.h"
#include "tap_support.h"
#include <MNSupport/KeyRecorder.h>

#include <objc/objc-sync.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace taptest;

namespace {
std::atomic<int> gDeallocs{0};
std::atomic<int> gPauses{0};
std::atomic<int> gGrabs{0};  // captures of a flag change, one per timer
std::atomic<bool> gRaiseInGrab{false};
std::atomic<bool> gRaiseOnFlagOff{false};

// Holds one thread at a point of the object's work until the test lets it go.
struct Gate {
  std::atomic<bool> armed{false}, holding{false}, open{false};
  void arm() {
    holding = false;
    open = false;
    armed = true;
  }
  void pass() {
    if (!armed.exchange(false)) return;
    holding = true;
    while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    holding = false;
  }
};
Gate gGrabGate;   // the next capture of a flag change, after its value was stored
Gate gPauseGate;  // the next flag change on a tap thread, before it takes the lock

enum { kPlay = 16, kNext = 17, kPrevious = 18, kFast = 19, kRewind = 20 };
}  // namespace

@interface WNWendrel (Private)
- (void)pauseTapOnTapThread:(BOOL)flag;
@end

// Counts its teardowns, the captures of flag changes and the flag changes
// that reach the tap thread, can make a capture or a change to NO raise, and
// shows the tap's fields to the tests.
@interface CountedWendrel : WNWendrel
- (CFRunLoopRef)tapRunLoop;
- (CFMachPortRef)tapPort;
- (CFRunLoopSourceRef)tapSource;
@end

@implementation CountedWendrel
- (void)dealloc {
  ++gDeallocs;
  [super dealloc];
}
- (void)pauseTapOnTapThread:(BOOL)flag {
  ++gPauses;
  gPauseGate.pass();
  [super pauseTapOnTapThread:flag];
}
- (id)grab {
  ++gGrabs;
  gGrabGate.pass();
  if (gRaiseInGrab) [NSException raise:@"TestGrab" format:@"capture refused"];
  return [super grab];
}
- (void)setShouldInterceptMediaKeyEvents:(BOOL)flag {
  if (!flag && gRaiseOnFlagOff) [NSException raise:@"TestFlag" format:@"change refused"];
  [super setShouldInterceptMediaKeyEvents:flag];
}
- (CFRunLoopRef)tapRunLoop {
  @synchronized(self) {
    return _tapThreadRL;
  }
}
- (CFMachPortRef)tapPort {
  @synchronized(self) {
    return _eventPort;
  }
}
- (CFRunLoopSourceRef)tapSource {
  @synchronized(self) {
    return _eventPortSource;
  }
}
@end

class WendrelTap : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = [[NSAutoreleasePool alloc] init];
    // As in a Cocoa application, the main thread has its run loop before any
    // delivery is queued for it.
    [NSRunLoop currentRunLoop];
    captureLog();
    clearLog();
    MNEventStreamSetTimeout(60);
    takeReceived();
    gDeallocs = 0;
    gPauses = 0;
    gGrabs = 0;
    gRaiseInGrab = false;
    gRaiseOnFlagOff = false;
    gGrabGate.armed = false;
    gPauseGate.armed = false;
    baseThreads_ = threadCount();
    // Records every delivery and where it ran.
    recorder_ = [[MNKeyRecorder alloc] init];
    [recorder_ setOnDelivery:[](id, NSEvent *event) {
      EXPECT_EQ(NSSystemDefined, [event type]);
      EXPECT_EQ(8, [event subtype]);
    }];
  }

  void TearDown() override {
    EXPECT_EQ(0, MNEventStreamTapCount()) << "a tap was left in the stream";
    [recorder_ release];
    MNEventStreamSetTimeout(60);
    [pool_ drain];
  }

  CountedWendrel *make(id delegate) { return [[CountedWendrel alloc] initWithDelegate:delegate]; }

  // Posts one event and tells whether it reached the other applications unchanged.
  bool passes(CGEventRef event) {
    MNEventStreamPost(event);
    std::vector<CGEventRef> got = takeReceived();
    return got.size() == 1 && got[0] == event;
  }

  bool removed(CGEventRef event) {
    MNEventStreamPost(event);
    return takeReceived().empty();
  }

  // Stops, gives the object up and waits until it and its thread are gone.
  void finish(CountedWendrel *w) {
    int before = gDeallocs;
    [w stopWatchingMediaKeys];
    [w release];
    // Grabbers from flag changes live in our pool and hold the object.
    [pool_ drain];
    pool_ = [[NSAutoreleasePool alloc] init];
    EXPECT_TRUE(pumpUntil([&] { return gDeallocs == before + 1; })) << "the object was not freed";
    EXPECT_TRUE(waitUntil([&] { return threadCount() <= baseThreads_; }))
        << "a tap thread lives on";
  }

  NSAutoreleasePool *pool_ = nil;
  MNKeyRecorder *recorder_ = nil;
  int baseThreads_ = 0;
};

TEST_F(WendrelTap, PressAndReleaseAreTakenAndDeliveredInOrderOnTheMainThread) {
  CountedWendrel *w = make(recorder_);
  ASSERT_TRUE([w startWatchingMediaKeys]);
  EXPECT_TRUE([w shouldInterceptMediaKeyEvents]);

  CGEventRef press = createKeyEvent(kPlay, 0x0a00);
  CGEventRef release = createKeyEvent(kPlay, 0x0b00);
  EXPECT_TRUE(removed(press));
  EXPECT_TRUE(removed(release));
  ASSERT_TRUE(pumpUntil([&] { return [recorder_ count] == 2; }));
  EXPECT_EQ(keyData1(kPlay, 0x0a00), (*recorder_->_data1)[0]);
  EXPECT_EQ(keyData1(kPlay, 0x0b00), (*recorder_->_data1)[1]);
  EXPECT_EQ(0, recorder_->_offMain.load());
  EXPECT_EQ(w, recorder_->_lastSender);
  CFRelease(press);
  CFRelease(release);
  finish(w);
}

TEST_F(WendrelTap, EveryMediaKeyIsTakenWhateverItsStateBits) {
  CountedWendrel *w = make(recorder_);
  ASSERT_TRUE([w startWatchingMediaKeys]);
  const int keys[] = {kPlay, kNext, kPrevious, kFast, kRewind};
  const int states[] = {0x0000, 0x0a00, 0x0b01, 0xFFFF};
  std::vector<int64_t> sent;
  for (int key : keys) {
    for (int state : states) {
      CGEventRef e = createKeyEvent(key, state);
      EXPECT_TRUE(removed(e)) << "key " << key << " state " << state;
      sent.push_back(keyData1(key, state));
      CFRelease(e);
    }
  }
  ASSERT_TRUE(pumpUntil([&] { return [recorder_ count] == sent.size(); }));
  EXPECT_EQ(sent, *recorder_->_data1);
  finish(w);
}

TEST_F(WendrelTap, OtherEventsPassUnchangedWhateverTheFlag) {
  struct Case {
    const char *what;
    int key;
    int64_t data2;
    int16_t subtype;
  };
  const Case cases[] = {
      {"key code 0", 0, -1, 8},
      {"key code 15", 15, -1, 8},
      {"key code 21", 21, -1, 8},
      {"key code 0xFFFF", 0xFFFF, -1, 8},
      {"volume up (0)", 0, 0, 8},
      {"play with data2 -10", kPlay, -10, 8},
      {"next with data2 -10", kNext, -10, 8},
      {"play with subtype 7", kPlay, -1, 7},
      {"play with subtype 0", kPlay, -1, 0},
      {"play with subtype -8", kPlay, -1, -8},
  };
  CountedWendrel *w = make(recorder_);
  ASSERT_TRUE([w startWatchingMediaKeys]);
  for (BOOL flag : {YES, NO}) {
    [w setShouldInterceptMediaKeyEvents:flag];
    for (const Case &c : cases) {
      CGEventRef e = createKeyEvent(c.key, 0x0a00, c.data2, c.subtype);
      EXPECT_TRUE(passes(e)) << c.what << " flag " << (int)flag;
      EXPECT_EQ(keyData1(c.key, 0x0a00), MNEventGetData1(e));
      CFRelease(e);
    }
  }
  pumpFor(0.2);
  EXPECT_EQ(0u, [recorder_ count]);
  finish(w);
}

TEST_F(WendrelTap, FlagOffPassesMediaKeysAndDisablesTheTapOnItsTimer) {
  CountedWendrel *w = make(recorder_);
  ASSERT_TRUE([w startWatchingMediaKeys]);
  ASSERT_TRUE(waitUntil([&] { return [w tapRunLoop] != NULL; }));
  CFMachPortRef tap = [w tapPort];

  [w setShouldInterceptMediaKeyEvents:NO];
  EXPECT_FALSE([w shouldInterceptMediaKeyEvents]);
  // Until the timer has fired the tap is still enabled and the callback
  // passes the key because it reads the new flag; afterwards the tap is off.
  CGEventRef play = createKeyEvent(kPlay, 0x0a00);
  EXPECT_TRUE(passes(play));
  ASSERT_TRUE(waitUntil([&] { return !CGEventTapIsEnabled(tap); }));
  EXPECT_TRUE(passes(play));
  EXPECT_EQ(1, gPauses.load());

  [w setShouldInterceptMediaKeyEvents:YES];
  ASSERT_TRUE(waitUntil([&] { return CGEventTapIsEnabled(tap); }));
  EXPECT_TRUE(removed(play));
  ASSERT_TRUE(pumpUntil([&] { return [recorder_ count] == 1; }));
  EXPECT_EQ(2, gPauses.load());
  CFRelease(play);
  finish(w);
}

TEST_F(WendrelTap, TheSameValueAgainMakesNoTimer) {
  CountedWendrel *w = make(recorder_);
  ASSERT_TRUE([w startWatchingMediaKeys]);
  ASSERT_TRUE(waitUntil([&] { return [w tapRunLoop] != NULL; }));
  CFMachPortRef tap = [w tapPort];

  [w setShouldInterceptMediaKeyEvents:YES];  // already YES since the start
  EXPECT_EQ(0, gGrabs.load());
  [w setShouldInterceptMediaKeyEvents:NO];
  [w setShouldInterceptMediaKeyEvents:NO];
  EXPECT_EQ(1, gGrabs.load()) << "one capture, so one timer, for one change";
  ASSERT_TRUE(waitUntil([&] { return !CGEventTapIsEnabled(tap); }));
  [w setShouldInterceptMediaKeyEvents:YES];
  [w setShouldInterceptMediaKeyEvents:YES];
  EXPECT_EQ(2, gGrabs.load());
  ASSERT_TRUE(waitUntil([&] { return CGEventTapIsEnabled(tap); }));
  ASSERT_TRUE(waitUntil([&] { return gPauses.load() >= 2; }));
  // Timers of one loop fire in order; one more would have come by now.
  pumpFor(0.2);
  EXPECT_EQ(2, gPauses.load());
  finish(w);
}

TEST_F(WendrelTap, FlagChangesOutsideRunningOnlyStoreTheValue) {
  CountedWendrel *w = make(recorder_);
  EXPECT_FALSE([w shouldInterceptMediaKeyEvents]) << "the flag starts NO";
  [w setShouldInterceptMediaKeyEvents:YES];  // Idle
  EXPECT_TRUE([w shouldInterceptMediaKeyEvents]);
  [w setShouldInterceptMediaKeyEvents:NO];
  EXPECT_FALSE([w shouldInterceptMediaKeyEvents]);

  // Starting: the tap thread cannot register while we hold the lock.
  @synchronized(w) {
    ASSERT_TRUE([w startWatchingMediaKeys]);
    [w setShouldInterceptMediaKeyEvents:NO];
    [w setShouldInterceptMediaKeyEvents:YES];
    EXPECT_EQ(nullptr, [w tapRunLoop]);
  }
  ASSERT_TRUE(waitUntil([&] { return [w tapRunLoop] != NULL; }));
  [w stopWatchingMediaKeys];
  EXPECT_TRUE([w shouldInterceptMediaKeyEvents]) << "a stop leaves the flag";

  // Broken: a tap without a source.
  MNEventStreamFailNextSourceCreation();
  EXPECT_FALSE([w startWatchingMediaKeys]);
  [w setShouldInterceptMediaKeyEvents:YES];
  EXPECT_TRUE([w shouldInterceptMediaKeyEvents]);
  EXPECT_FALSE(CGEventTapIsEnabled([w tapPort])) << "no run loop serves it";
  pumpFor(0.1);
  EXPECT_EQ(0, gPauses.load());
  EXPECT_EQ(0, gGrabs.load()) << "no change was captured for a timer";
  finish(w);
}

TEST_F(WendrelTap, TimeoutIsLoggedAndTheTapEnabledAgain) {
  CountedWendrel *w = make(recorder_);
  ASSERT_TRUE([w startWatchingMediaKeys]);
  ASSERT_TRUE(waitUntil([&] { return [w tapRunLoop] != NULL; }));
  CFMachPortRef tap = [w tapPort];

  // Holding the object's lock keeps the callback from answering in time.
  MNEventStreamSetTimeout(0.2);
  CGEventRef play = createKeyEvent(kPlay, 0x0a00);
  objc_sync_enter(w);
  std::thread poster([&] { MNEventStreamPost(play); });
  poster.join();
  EXPECT_FALSE(CGEventTapIsEnabled(tap)) << "the stream disables a slow tap";
  EXPECT_EQ(1u, takeReceived().size()) << "a timed-out event goes on";
  objc_sync_exit(w);
  MNEventStreamSetTimeout(60);

  ASSERT_TRUE(
      waitUntil([&] { return logContains("Media key event tap was disabled by timeout"); }));
  ASSERT_TRUE(waitUntil([&] { return CGEventTapIsEnabled(tap); }));
  EXPECT_TRUE(removed(play)) << "the re-enabled tap takes keys again";
  CFRelease(play);
  pumpUntil([&] { return [recorder_ count] >= 1; });
  finish(w);
}

TEST_F(WendrelTap, UserInputDisableIsNeitherLoggedNorUndone) {
  CountedWendrel *w = make(recorder_);
  ASSERT_TRUE([w startWatchingMediaKeys]);
  ASSERT_TRUE(waitUntil([&] { return [w tapRunLoop] != NULL; }));
  CFMachPortRef tap = [w tapPort];

  MNEventStreamDisableTapByUserInput(tap);
  pumpFor(0.3);
  EXPECT_FALSE(CGEventTapIsEnabled(tap));
  EXPECT_FALSE(logContains("Media key event tap"));
  CGEventRef play = createKeyEvent(kPlay, 0x0a00);
  EXPECT_TRUE(passes(play));

  // The next change of the flag to YES enables it again.
  [w setShouldInterceptMediaKeyEvents:NO];
  [w setShouldInterceptMediaKeyEvents:YES];
  ASSERT_TRUE(waitUntil([&] { return gPauses.load() == 2; }));
  EXPECT_TRUE(CGEventTapIsEnabled(tap));
  EXPECT_TRUE(removed(play));
  CFRelease(play);
  pumpUntil([&] { return [recorder_ count] == 1; });
  finish(w);
}

// Whether another thread can take the object's lock (within a generous time).
static bool lockIsFree(id object) {
  auto entered = std::make_shared<std::atomic<bool>>(false);
  std::thread other([entered, object] {
    objc_sync_enter(object);
    *entered = true;
    objc_sync_exit(object);
  });
  bool free = waitUntil([&] { return entered->load(); });
  if (free) {
    other.join();
  } else {
    other.detach();  // stays blocked; the failure is reported
  }
  return free;
}

TEST_F(WendrelTap, AnExceptionLeavesTheLockFreeAndTheRunLoopGivenBack) {
  CountedWendrel *w = make(recorder_);
  ASSERT_TRUE([w startWatchingMediaKeys]);
  ASSERT_TRUE(waitUntil([&] { return [w tapRunLoop] != NULL; }));
  CFRunLoopRef loop = [w tapRunLoop];
  const CFIndex loopRefs = CFGetRetainCount(loop);

  // A capture that raises, after the lock: the run loop's reference comes back.
  gRaiseInGrab = true;
  BOOL raised = NO;
  @try {
    [w setShouldInterceptMediaKeyEvents:NO];
  } @catch (NSException *e) {
    raised = [[e name] isEqualToString:@"TestGrab"];
  }
  gRaiseInGrab = false;
  EXPECT_TRUE(raised);
  EXPECT_FALSE([w shouldInterceptMediaKeyEvents]) << "the value was stored before";
  EXPECT_EQ(loopRefs, CFGetRetainCount(loop));
  EXPECT_TRUE(lockIsFree(w));

  // A refused tap whose change of the flag to NO raises, inside the start's lock.
  [w stopWatchingMediaKeys];
  MNEventStreamFailNextTapCreation();
  gRaiseOnFlagOff = true;
  raised = NO;
  @try {
    [w startWatchingMediaKeys];
  } @catch (NSException *e) {
    raised = [[e name] isEqualToString:@"TestFlag"];
  }
  gRaiseOnFlagOff = false;
  EXPECT_TRUE(raised);
  EXPECT_TRUE(lockIsFree(w)) << "the start's lock was not released";
  finish(w);
}

TEST_F(WendrelTap, RestartWhileRunningReplacesTapAndThread) {
  CountedWendrel *w = make(recorder_);
  ASSERT_TRUE([w startWatchingMediaKeys]);
  ASSERT_TRUE(waitUntil([&] { return [w tapRunLoop] != NULL; }));
  CFMachPortRef first = (CFMachPortRef)CFRetain([w tapPort]);
  // Held, so that the next thread's loop cannot be made at the same address.
  CFRunLoopRef firstLoop = (CFRunLoopRef)CFRetain([w tapRunLoop]);

  ASSERT_TRUE([w startWatchingMediaKeys]);
  EXPECT_FALSE(CFMachPortIsValid(first));
  EXPECT_NE(first, [w tapPort]);
  EXPECT_EQ(1, MNEventStreamTapCount());
  ASSERT_TRUE(waitUntil([&] { return [w tapRunLoop] != NULL; }));
  EXPECT_NE(firstLoop, [w tapRunLoop]);
  EXPECT_TRUE(waitUntil([&] { return threadCount() <= baseThreads_ + 1; }))
      << "the first thread ended";

  CGEventRef play = createKeyEvent(kPlay, 0x0a00);
  EXPECT_TRUE(removed(play));
  ASSERT_TRUE(pumpUntil([&] { return [recorder_ count] == 1; }));
  pumpFor(0.1);
  EXPECT_EQ(1u, [recorder_ count]) << "one tap, one delivery";
  CFRelease(play);
  CFRelease(first);
  CFRelease(firstLoop);
  finish(w);
}

TEST_F(WendrelTap, RefusedTapLeavesIdleAndFlagOff) {
  CountedWendrel *w = make(recorder_);
  MNEventStreamFailNextTapCreation();
  EXPECT_FALSE([w startWatchingMediaKeys]);
  EXPECT_FALSE([w shouldInterceptMediaKeyEvents]);
  EXPECT_EQ(nullptr, [w tapPort]);
  EXPECT_EQ(0, MNEventStreamTapCount());
  EXPECT_LE(threadCount(), baseThreads_) << "no thread was started";
  // No thread holds it: giving it up frees it at once.
  [w release];
  EXPECT_EQ(1, gDeallocs.load());
}

TEST_F(WendrelTap, RefusedSourceIsBrokenUntilAStopOrTheTeardown) {
  CountedWendrel *w = make(recorder_);
  MNEventStreamFailNextSourceCreation();
  EXPECT_FALSE([w startWatchingMediaKeys]);
  EXPECT_FALSE([w shouldInterceptMediaKeyEvents]);
  EXPECT_NE(nullptr, [w tapPort]);
  EXPECT_EQ(nullptr, [w tapSource]);
  EXPECT_EQ(1, MNEventStreamTapCount()) << "the tap stays, served by no run loop";
  EXPECT_LE(threadCount(), baseThreads_);
  // Disabled, so that no event waits for it: with the fixture's time-out of a
  // minute an enabled tap would hold this post for that long.
  const bool disabled = !CGEventTapIsEnabled([w tapPort]);
  EXPECT_TRUE(disabled);
  if (disabled) {
    CGEventRef play = createKeyEvent(kPlay, 0x0a00);
    EXPECT_TRUE(passes(play));
    CFRelease(play);
  }
  EXPECT_FALSE(logContains("Media key event tap was disabled by timeout"));
  [w stopWatchingMediaKeys];
  EXPECT_EQ(0, MNEventStreamTapCount());
  EXPECT_EQ(nullptr, [w tapPort]);

  // Once more, and let the teardown release it.
  MNEventStreamFailNextSourceCreation();
  EXPECT_FALSE([w startWatchingMediaKeys]);
  EXPECT_EQ(1, MNEventStreamTapCount());
  [w release];
  EXPECT_EQ(1, gDeallocs.load());
  EXPECT_EQ(0, MNEventStreamTapCount());
}

TEST_F(WendrelTap, StopBeforeAnyStartAndTwiceInARow) {
  CountedWendrel *w = make(recorder_);
  [w stopWatchingMediaKeys];
  [w stopWatchingMediaKeys];
  EXPECT_FALSE([w shouldInterceptMediaKeyEvents]);
  EXPECT_EQ(nullptr, [w tapPort]);
  ASSERT_TRUE([w startWatchingMediaKeys]);
  [w stopWatchingMediaKeys];
  [w stopWatchingMediaKeys];
  EXPECT_EQ(nullptr, [w tapPort]);
  EXPECT_EQ(nullptr, [w tapRunLoop]);
  finish(w);
}

TEST_F(WendrelTap, StopBeforeTheThreadRegistersEndsThatThread) {
  CountedWendrel *w = make(recorder_);
  @synchronized(w) {
    ASSERT_TRUE([w startWatchingMediaKeys]);
    [w stopWatchingMediaKeys];
  }
  // The thread finds no source, registers nothing and ends, giving the object up.
  EXPECT_TRUE(waitUntil([&] { return threadCount() <= baseThreads_; }));
  EXPECT_EQ(nullptr, [w tapRunLoop]);
  [w release];
  EXPECT_TRUE(waitUntil([&] { return gDeallocs == 1; }));
}

TEST_F(WendrelTap, TheTapThreadKeepsAnAbandonedObjectAlive) {
  CountedWendrel *w = make(recorder_);
  ASSERT_TRUE([w startWatchingMediaKeys]);
  ASSERT_TRUE(waitUntil([&] { return [w tapRunLoop] != NULL; }));
  [w retain];
  [w release];  // the creator's reference (we keep one to stop it later)
  pumpFor(0.1);
  EXPECT_EQ(0, gDeallocs.load());
  CGEventRef play = createKeyEvent(kPlay, 0x0a00);
  EXPECT_TRUE(removed(play)) << "the tap runs on";
  CFRelease(play);
  pumpUntil([&] { return [recorder_ count] == 1; });
  finish(w);
}

TEST_F(WendrelTap, NilDelegateTakesKeysForNobody) {
  CountedWendrel *w = make(nil);
  ASSERT_TRUE([w startWatchingMediaKeys]);
  CGEventRef play = createKeyEvent(kPlay, 0x0a00);
  EXPECT_TRUE(removed(play));
  CGEventRef other = createKeyEvent(3, 0x0a00);
  EXPECT_TRUE(passes(other));
  pumpFor(0.2);
  CFRelease(play);
  CFRelease(other);
  finish(w);
}

TEST_F(WendrelTap, KeyTakenJustBeforeAStopIsStillDelivered) {
  CountedWendrel *w = make(recorder_);
  ASSERT_TRUE([w startWatchingMediaKeys]);
  CGEventRef play = createKeyEvent(kNext, 0x0a00);
  EXPECT_TRUE(removed(play));
  // Neither the stop nor giving the object up cancels the queued delivery.
  [w stopWatchingMediaKeys];
  [w release];
  EXPECT_EQ(0u, [recorder_ count]);
  ASSERT_TRUE(pumpUntil([&] { return [recorder_ count] == 1; }));
  EXPECT_EQ(keyData1(kNext, 0x0a00), (*recorder_->_data1)[0]);
  EXPECT_TRUE(pumpUntil([&] { return gDeallocs == 1; }));
  EXPECT_TRUE(waitUntil([&] { return threadCount() <= baseThreads_; }));
  CFRelease(play);
}

TEST_F(WendrelTap, ConversionThatRaisesIsLoggedAndPassesOn) {
  CountedWendrel *w = make(recorder_);
  ASSERT_TRUE([w startWatchingMediaKeys]);
  CGEventRef bad = createKeyEvent(kPlay, 0x0a00);
  MNEventSetConvertible(bad, false);
  EXPECT_TRUE(passes(bad));
  EXPECT_TRUE(logContains("Strange CGEventType: 14: "));
  // The tap goes on working.
  CGEventRef play = createKeyEvent(kPlay, 0x0a00);
  EXPECT_TRUE(removed(play));
  ASSERT_TRUE(pumpUntil([&] { return [recorder_ count] == 1; }));
  CFRelease(bad);
  CFRelease(play);
  finish(w);
}

// Two setters on two threads: the first stores its value and is held before
// its change reaches the tap thread, while the second goes all the way. The
// tap must end at the value stored last, not at the change that came last.
TEST_F(WendrelTap, TheTapEndsAtTheLastStoredFlagWhateverOrderTheChangesArriveIn) {
  for (BOOL first : {NO, YES}) {
    SCOPED_TRACE(first ? "YES, then NO" : "NO, then YES");
    CountedWendrel *w = make(recorder_);
    ASSERT_TRUE([w startWatchingMediaKeys]);
    ASSERT_TRUE(waitUntil([&] { return [w tapRunLoop] != NULL; }));
    CFMachPortRef tap = [w tapPort];
    gPauses = 0;
    if (first) {  // start from NO, with the tap disabled
      [w setShouldInterceptMediaKeyEvents:NO];
      ASSERT_TRUE(waitUntil([&] { return gPauses == 1 && !CGEventTapIsEnabled(tap); }));
      gPauses = 0;
    }

    gGrabGate.arm();
    std::thread setter([&] {
      NSAutoreleasePool *p = [[NSAutoreleasePool alloc] init];
      [w setShouldInterceptMediaKeyEvents:first];
      [p drain];
    });
    ASSERT_TRUE(waitUntil([&] { return gGrabGate.holding.load(); }));
    [w setShouldInterceptMediaKeyEvents:!first];
    ASSERT_TRUE(waitUntil([&] { return gPauses == 1; }));
    gGrabGate.open = true;
    setter.join();
    ASSERT_TRUE(waitUntil([&] { return gPauses == 2; }));
    // Both timers have fired: make sure the second has also left the lock.
    @synchronized(w) {
    }
    EXPECT_EQ(!first, [w shouldInterceptMediaKeyEvents]);
    EXPECT_EQ((bool)!first, CGEventTapIsEnabled(tap)) << "the tap is opposite to the flag";
    finish(w);
  }
}

// A change to NO is under way on the tap thread when a restart makes a new
// tap and thread. It must leave the new tap alone: enabled as the start made
// it, or disabled by the user's input until the flag next changes to YES.
TEST_F(WendrelTap, AChangeForTheOldTapThreadLeavesTheTapOfARestartAlone) {
  for (bool userDisables : {false, true}) {
    SCOPED_TRACE(userDisables ? "new tap disabled by user input" : "new tap as made");
    gPauses = 0;
    CountedWendrel *w = make(recorder_);
    ASSERT_TRUE([w startWatchingMediaKeys]);
    ASSERT_TRUE(waitUntil([&] { return [w tapRunLoop] != NULL; }));
    CFRunLoopRef oldLoop = [w tapRunLoop];

    gPauseGate.arm();
    [w setShouldInterceptMediaKeyEvents:NO];
    ASSERT_TRUE(waitUntil([&] { return gPauseGate.holding.load(); }));
    ASSERT_TRUE([w startWatchingMediaKeys]);
    // The old thread is still in its timer, so its loop cannot be reused yet.
    ASSERT_TRUE(waitUntil([&] { return [w tapRunLoop] != NULL && [w tapRunLoop] != oldLoop; }));
    CFMachPortRef tap = [w tapPort];
    if (userDisables) MNEventStreamDisableTapByUserInput(tap);
    gPauseGate.open = true;
    // The old thread ends once its change has run.
    ASSERT_TRUE(waitUntil([&] { return threadCount() <= baseThreads_ + 1; }));

    EXPECT_TRUE([w shouldInterceptMediaKeyEvents]);
    EXPECT_EQ(!userDisables, CGEventTapIsEnabled(tap));
    EXPECT_EQ(1, gPauses.load());
    finish(w);
  }
}

// Two starts before the first start's thread has run: that thread finds its
// start overtaken and ends; the second start's thread alone serves the tap.
TEST_F(WendrelTap, TwoStartsInARowLeaveOneTapThread) {
  CountedWendrel *w = make(recorder_);
  @synchronized(w) {
    ASSERT_TRUE([w startWatchingMediaKeys]);
    ASSERT_TRUE([w startWatchingMediaKeys]);
  }
  ASSERT_TRUE(waitUntil([&] { return [w tapRunLoop] != NULL; }));
  EXPECT_TRUE(waitUntil([&] { return threadCount() <= baseThreads_ + 1; }, 10))
      << threadCount() - baseThreads_ << " tap threads";
  EXPECT_TRUE(CFRunLoopContainsSource([w tapRunLoop], [w tapSource], kCFRunLoopDefaultMode));

  CGEventRef play = createKeyEvent(kPlay, 0x0a00);
  EXPECT_TRUE(removed(play));
  ASSERT_TRUE(pumpUntil([&] { return [recorder_ count] == 1; }));
  CFRelease(play);
  finish(w);
}
