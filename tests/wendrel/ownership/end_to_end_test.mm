// End to end: two processes that need the media keys, this one and a player.
// A media key posted on the session's event stream reaches this process's
// delegate only while this process stands first in the list; otherwise it
// travels on to the other applications.
#import <AppKit/AppKit.h>
#include <Carbon/Carbon.h>
#include <MNDriver/Workspace.h>
#include <CoreGraphics/CoreGraphics.h>
#include <MNDriver/SessionEventStream.h>
#import "WNWendrel.h"
#import "WNWendrel+Private.h"
#include "testing.h"
#include <MNSupport/KeyRecorder.h>
#include <MNSupport/MainLoop.h>

#include <atomic>
#include <functional>

@interface WNObservedWendrel : WNWendrel
- (BOOL)tapThreadRegistered;
- (CFMachPortRef)tap;
@end

// Set once the object's teardown has run; the tap thread gives up the last
// reference, so that may be after the creator's release.
static std::atomic<bool> gObservedGone{false};

@implementation WNObservedWendrel
- (void)dealloc {
  [super dealloc];
  gObservedGone = true;
}
- (BOOL)tapThreadRegistered {
  @synchronized(self) {
    return _tapThreadRL != NULL;
  }
}
- (CFMachPortRef)tap {
  @synchronized(self) {
    return _eventPort;
  }
}
@end

namespace {

constexpr int kPlay = 16;

bool runMainLoopUntil(const std::function<bool()> &done, double seconds = 30) {
  return mnsupport::PumpMainLoopUntil(done, seconds);
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = [NSAutoreleasePool new];
    MNWorkspaceReset();
    MNEventStreamSetTimeout(30);  // a loaded machine must not make the tap look hung
    CFRelease(MNEventStreamCopyReceived());
    NSString *mine = [[NSBundle mainBundle] bundleIdentifier];
    ASSERT_NE(nil, mine) << "runs inside its test bundle";
    [[NSUserDefaults standardUserDefaults] setObject:@[ mine, @"com.example.player" ]
                                              forKey:kMediaKeyUsingBundleIdentifiersDefaultsKey];
    [[NSUserDefaults standardUserDefaults]
        removeObjectForKey:kMediaKeyUsingBlackListBundleIdentifiersDefaultsKey];
    delegate_ = [[MNKeyRecorder alloc] initKeepingEvents];
    [delegate_ setOnDelivery:[](id, NSEvent *) { EXPECT_TRUE([NSThread isMainThread]); }];
    gObservedGone = false;
    wendrel_ = [[WNObservedWendrel alloc] initWithDelegate:delegate_];
  }
  void TearDown() override {
    [wendrel_ stopWatchingMediaKeys];
    [wendrel_ release];
    // Its handlers stay installed until then, and a later test's events must
    // not meet an object in teardown on the tap thread.
    EXPECT_TRUE(runMainLoopUntil([] { return gObservedGone.load(); }));
    MNWorkspaceRunUntilIdle(10);
    runMainLoopUntil([&] { return false; }, 0.1);  // deliveries still queued reach the delegate
    [delegate_ release];
    [[NSUserDefaults standardUserDefaults]
        removeObjectForKey:kMediaKeyUsingBundleIdentifiersDefaultsKey];
    MNEventStreamSetTimeout(1);
    MNWorkspaceReset();
    [pool_ release];
  }

  void front(ProcessSerialNumber psn) {
    ASSERT_EQ(noErr, MNWorkspaceActivate(psn));
    ASSERT_TRUE(MNWorkspaceRunUntilIdle(30));
  }

  // Waits until the flag change has reached the tap on the tap thread.
  void waitForTap(bool enabled) {
    CFMachPortRef tap = [wendrel_ tap];
    ASSERT_NE(nullptr, tap);
    ASSERT_TRUE(runMainLoopUntil([&] { return CGEventTapIsEnabled(tap) == enabled; }));
  }

  // Presses and releases play; returns how many of the two the other
  // applications received.
  CFIndex pressPlay() {
    for (int state : {0x0A00, 0x0B00}) {
      CGEventRef key = MNEventCreateSystemDefined(8, (kPlay << 16) | state, 0);
      MNEventStreamPost(key);
      CFRelease(key);
    }
    CFArrayRef passed = MNEventStreamCopyReceived();
    CFIndex n = [(NSArray *)passed count];
    CFRelease(passed);
    return n;
  }

  NSUInteger delivered() const { return [delegate_->_events count]; }

  NSAutoreleasePool *pool_ = nil;
  MNKeyRecorder *delegate_ = nil;
  WNObservedWendrel *wendrel_ = nil;
};

}  // namespace

TEST_F(EndToEnd, MediaKeysReachTheDelegateOnlyWhileThisProcessStandsFirst) {
  ProcessSerialNumber me{};
  GetCurrentProcess(&me);
  ProcessSerialNumber player = MNWorkspaceLaunch(CFSTR("com.example.player"));

  ASSERT_TRUE([wendrel_ startWatchingMediaKeys]);
  ASSERT_TRUE(runMainLoopUntil([&] { return (bool)[wendrel_ tapThreadRegistered]; }));

  front(player);  // the player stands first: the keys are its own
  EXPECT_FALSE([wendrel_ shouldInterceptMediaKeyEvents]);
  waitForTap(false);
  EXPECT_EQ(2, pressPlay());
  runMainLoopUntil([&] { return false; }, 0.2);
  EXPECT_EQ(0u, delivered());

  front(me);  // now this process does
  EXPECT_TRUE([wendrel_ shouldInterceptMediaKeyEvents]);
  waitForTap(true);
  EXPECT_EQ(0, pressPlay());
  ASSERT_TRUE(runMainLoopUntil([&] { return delivered() == 2; }));
  NSEvent *press = [delegate_->_events objectAtIndex:0];
  EXPECT_EQ(kPlay, (int)(([press data1] & 0xFFFF0000) >> 16));
  EXPECT_EQ(0x0A00, (int)([press data1] & 0xFFFF));

  front(player);  // and the player again
  waitForTap(false);
  EXPECT_EQ(2, pressPlay());

  ASSERT_EQ(noErr, MNWorkspaceTerminate(player));  // this process is first once more
  ASSERT_TRUE(MNWorkspaceRunUntilIdle(30));
  waitForTap(true);
  EXPECT_EQ(0, pressPlay());
  ASSERT_TRUE(runMainLoopUntil([&] { return delivered() == 4; }));
}
