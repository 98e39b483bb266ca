// Who owns the media keys, played through the workspace driver on the main
// run loop: front switches and terminations against the two user-default
// lists, and what the object then sends setShouldInterceptMediaKeyEvents:.
#import <Foundation/Foundation.h>
#include <Carbon/Carbon.h>
#include <MNDriver/Workspace.h>
#import "WNWendrel.h"
#import "WNWendrel+Private.h"
#include "testing.h"

#include <atomic>
#include <string>
#include <unistd.h>
#include <thread>
#include <vector>

// Records every flag change that the ownership side sends, and every call of
// its two entry points, also after the object is gone.
static std::atomic<int> gOwnershipCalls{0};

@interface WNRecordingWendrel : WNWendrel {
 @public
  std::vector<BOOL> *sent;
}
- (NSArray *)appList;
@end

@implementation WNRecordingWendrel
- (id)initWithDelegate:(id)delegate {
  sent = new std::vector<BOOL>;  // before super: creation may already send
  return [super initWithDelegate:delegate];
}
- (void)dealloc {
  [super dealloc];
}
- (void)setShouldInterceptMediaKeyEvents:(BOOL)should {
  if (sent) sent->push_back(should);
  [super setShouldInterceptMediaKeyEvents:should];
}
- (void)appIsNowFrontmost:(ProcessSerialNumber)psn {
  ++gOwnershipCalls;
  [super appIsNowFrontmost:psn];
}
- (void)appTerminated:(ProcessSerialNumber)psn {
  ++gOwnershipCalls;
  [super appTerminated:psn];
}
- (NSArray *)appList {
  return _mediaKeyAppList;
}
@end

namespace {

std::vector<std::string> *gLogged;
void captureLog(NSString *message) {
  if (gLogged) gLogged->push_back([message UTF8String]);
}

const char kBlacklistLine[] = "Media key event tap was activated by blacklist";

NSString *ownIdentifier() { return [[NSBundle mainBundle] bundleIdentifier]; }

ProcessSerialNumber self_() {
  ProcessSerialNumber psn{};
  GetCurrentProcess(&psn);
  return psn;
}

NSValue *entry(ProcessSerialNumber psn) {
  return [NSValue valueWithBytes:&psn objCType:@encode(ProcessSerialNumber)];
}

class Ownership : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = [NSAutoreleasePool new];
    MNWorkspaceReset();
    for (NSString *key in @[
           kMediaKeyUsingBundleIdentifiersDefaultsKey,
           kMediaKeyUsingBlackListBundleIdentifiersDefaultsKey, kIgnoreMediaKeysDefaultsKey
         ])
      [defaults() removeObjectForKey:key];
    gLogged = &logged_;
    previousLog_ = _NSLog_printf_handler;
    _NSLog_printf_handler = captureLog;
  }
  void TearDown() override {
    if (wendrel_) {
      delete wendrel_->sent;
      wendrel_->sent = nullptr;
      [wendrel_ release];
    }
    MNWorkspaceRunUntilIdle(10);
    _NSLog_printf_handler = previousLog_;
    gLogged = nullptr;
    MNWorkspaceReset();
    [pool_ release];
  }

  static NSUserDefaults *defaults() { return [NSUserDefaults standardUserDefaults]; }
  static void needing(NSArray *list) {
    [defaults() setObject:list forKey:kMediaKeyUsingBundleIdentifiersDefaultsKey];
  }
  static void blacklist(NSArray *list) {
    [defaults() setObject:list forKey:kMediaKeyUsingBlackListBundleIdentifiersDefaultsKey];
  }

  WNRecordingWendrel *make() {
    wendrel_ = [[WNRecordingWendrel alloc] initWithDelegate:nil];
    return wendrel_;
  }

  // Brings a process to the front and lets the main run loop hand the event over.
  void front(ProcessSerialNumber psn) {
    ASSERT_EQ(noErr, MNWorkspaceActivate(psn));
    ASSERT_TRUE(MNWorkspaceRunUntilIdle(10));
  }
  void terminate(ProcessSerialNumber psn) {
    ASSERT_EQ(noErr, MNWorkspaceTerminate(psn));
    ASSERT_TRUE(MNWorkspaceRunUntilIdle(10));
  }

  std::vector<BOOL> sent() const { return *wendrel_->sent; }
  NSArray *list() const { return [wendrel_ appList]; }
  size_t blacklistLines() const {
    size_t n = 0;
    for (const std::string &line : logged_) n += line.find(kBlacklistLine) != std::string::npos;
    return n;
  }

  NSAutoreleasePool *pool_ = nil;
  WNRecordingWendrel *wendrel_ = nil;
  std::vector<std::string> logged_;
  NSLog_printf_handler *previousLog_ = nullptr;
};

}  // namespace

TEST_F(Ownership, CreationWatchesWithAnEmptyListAndTheFlagOff) {
  ASSERT_NE(nil, ownIdentifier()) << "runs inside its test bundle";
  needing(@[ ownIdentifier() ]);
  make();
  EXPECT_EQ(0u, [list() count]);
  EXPECT_FALSE([wendrel_ shouldInterceptMediaKeyEvents]);
  EXPECT_TRUE(sent().empty());

  front(self_());
  EXPECT_NSEQ(@[ entry(self_()) ], list());
  EXPECT_EQ(std::vector<BOOL>{YES}, sent());
  EXPECT_TRUE([wendrel_ shouldInterceptMediaKeyEvents]);
}

TEST_F(Ownership, EntriesAreProcessSerialNumbersInValues) {
  ProcessSerialNumber psn{0x12, 0x3456};
  NSValue *v = entry(psn);
  EXPECT_STREQ("{ProcessSerialNumber=II}", [v objCType]);
  EXPECT_NSEQ(v, entry(ProcessSerialNumber{0x12, 0x3456}));
  EXPECT_FALSE([v isEqual:entry(ProcessSerialNumber{0x12, 0x3457})]);
  EXPECT_FALSE([v isEqual:entry(ProcessSerialNumber{0x13, 0x3456})]);
}

TEST_F(Ownership, BlacklistWinsOverTheNeedingListAndSaysSoEveryTime) {
  ProcessSerialNumber both = MNWorkspaceLaunch(CFSTR("com.example.both"));
  ProcessSerialNumber other = MNWorkspaceLaunch(CFSTR("com.example.other"));
  needing(@[ @"com.example.both", @"com.example.other" ]);
  blacklist(@[ @"com.example.both" ]);
  make();

  front(other);  // another listed application owns the keys
  EXPECT_EQ(std::vector<BOOL>{NO}, sent());

  front(both);
  front(both);  // already on: logged and sent again
  EXPECT_EQ((std::vector<BOOL>{NO, YES, YES}), sent());
  EXPECT_EQ(2u, blacklistLines());
  EXPECT_NSEQ(@[ entry(other) ], list());
  EXPECT_TRUE([wendrel_ shouldInterceptMediaKeyEvents]);
}

TEST_F(Ownership, RepeatedFrontSwitchKeepsTheListAndSendsAgain) {
  ProcessSerialNumber quiet = MNWorkspaceLaunch(CFSTR("com.example.unlisted"));
  needing(@[ ownIdentifier() ]);
  make();
  front(self_());
  front(self_());
  front(quiet);  // on neither list: nothing happens
  front(self_());
  EXPECT_NSEQ(@[ entry(self_()) ], list());
  EXPECT_EQ((std::vector<BOOL>{YES, YES, YES}), sent());
  EXPECT_EQ(0u, blacklistLines());
}

TEST_F(Ownership, WithoutANeedingListOnlyTheBlacklistSwitchesAndOnlyOn) {
  ProcessSerialNumber player = MNWorkspaceLaunch(CFSTR("com.example.player"));
  ProcessSerialNumber black = MNWorkspaceLaunch(CFSTR("com.example.black"));
  blacklist(@[ @"com.example.black" ]);
  make();
  front(self_());
  front(player);
  terminate(player);  // list empty: no recompute
  EXPECT_TRUE(sent().empty());
  front(black);
  EXPECT_EQ(std::vector<BOOL>{YES}, sent());
  EXPECT_EQ(0u, [list() count]);
}

TEST_F(Ownership, NeedingListThatIsNoArrayMatchesNothing) {
  ProcessSerialNumber player = MNWorkspaceLaunch(CFSTR("com.example.player"));
  [defaults() setObject:@"com.example.player" forKey:kMediaKeyUsingBundleIdentifiersDefaultsKey];
  [defaults() setObject:@"com.example.player"
                 forKey:kMediaKeyUsingBlackListBundleIdentifiersDefaultsKey];
  make();
  EXPECT_EQ(nil, [wendrel_ blackListBundleIdentifiers]);
  front(player);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(0u, [list() count]);
}

TEST_F(Ownership, OwnIdentifierNotListedNeverEntersAndStaysOffUntilBlacklisted) {
  ProcessSerialNumber player = MNWorkspaceLaunch(CFSTR("com.example.player"));
  ProcessSerialNumber black = MNWorkspaceLaunch(CFSTR("com.example.black"));
  needing(@[ @"com.example.player" ]);
  blacklist(@[ @"com.example.black" ]);
  make();
  front(player);
  front(self_());
  EXPECT_NSEQ(@[ entry(player) ], list());
  EXPECT_EQ(std::vector<BOOL>{NO}, sent());
  front(black);
  EXPECT_EQ((std::vector<BOOL>{NO, YES}), sent());
}

TEST_F(Ownership, TerminationOfAnUnlistedProcessRecomputesFromEntryZero) {
  ProcessSerialNumber player = MNWorkspaceLaunch(CFSTR("com.example.player"));
  ProcessSerialNumber black = MNWorkspaceLaunch(CFSTR("com.example.black"));
  ProcessSerialNumber bystander = MNWorkspaceLaunch(CFSTR("com.example.bystander"));
  needing(@[ ownIdentifier(), @"com.example.player" ]);
  blacklist(@[ @"com.example.black" ]);
  make();
  front(player);
  front(black);  // on, though the player owns the keys
  EXPECT_TRUE([wendrel_ shouldInterceptMediaKeyEvents]);
  terminate(bystander);
  EXPECT_EQ((std::vector<BOOL>{NO, YES, NO}), sent());
  EXPECT_FALSE([wendrel_ shouldInterceptMediaKeyEvents]);
  EXPECT_NSEQ(@[ entry(player) ], list());
}

TEST_F(Ownership, LastListedProcessTerminatingLeavesInterceptionAlone) {
  ProcessSerialNumber player = MNWorkspaceLaunch(CFSTR("com.example.player"));
  ProcessSerialNumber black = MNWorkspaceLaunch(CFSTR("com.example.black"));
  needing(@[ @"com.example.player" ]);
  blacklist(@[ @"com.example.black" ]);
  make();
  front(player);
  front(black);
  terminate(player);
  EXPECT_EQ(0u, [list() count]);
  EXPECT_EQ((std::vector<BOOL>{NO, YES}), sent());  // nothing sent for the empty list
  EXPECT_TRUE([wendrel_ shouldInterceptMediaKeyEvents]);

  // Off stays off just the same. The player leaves from behind an unlisted
  // front application, so no front switch follows its end.
  front(player = MNWorkspaceLaunch(CFSTR("com.example.player")));
  front(MNWorkspaceLaunch(CFSTR("com.example.bystander")));
  terminate(player);
  EXPECT_EQ((std::vector<BOOL>{NO, YES, NO}), sent());
  EXPECT_FALSE([wendrel_ shouldInterceptMediaKeyEvents]);
}

TEST_F(Ownership, OneEntryPerProcessPlacedByItsLatestSwitch) {
  ProcessSerialNumber a = MNWorkspaceLaunch(CFSTR("com.example.a"));
  ProcessSerialNumber b = MNWorkspaceLaunch(CFSTR("com.example.b"));
  ProcessSerialNumber b2 =
      MNWorkspaceLaunch(CFSTR("com.example.b"));  // a second copy: its own entry
  needing(@[ @"com.example.a", @"com.example.b", ownIdentifier() ]);
  make();
  front(a);
  front(b);
  front(self_());
  front(a);
  front(b2);
  front(a);
  EXPECT_NSEQ((@[ entry(a), entry(b2), entry(self_()), entry(b) ]), list());
  EXPECT_EQ((std::vector<BOOL>{NO, NO, YES, NO, NO, NO}), sent());

  terminate(a);  // this process is not first yet: b2 is
  EXPECT_FALSE([wendrel_ shouldInterceptMediaKeyEvents]);
  terminate(b2);
  EXPECT_TRUE([wendrel_ shouldInterceptMediaKeyEvents]);
  EXPECT_NSEQ((@[ entry(self_()), entry(b) ]), list());
}

TEST_F(Ownership, ProcessWithoutIdentifierOrCaseVariantMatchesNeitherList) {
  ProcessSerialNumber anonymous = MNWorkspaceLaunch(nullptr);
  ProcessSerialNumber variant = MNWorkspaceLaunch(CFSTR("COM.example.player"));
  needing(@[ @"com.example.player" ]);
  blacklist(@[ @"com.example.player" ]);
  make();
  front(anonymous);
  front(variant);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(logged_.empty());
  EXPECT_EQ(0u, [list() count]);
}

TEST_F(Ownership, BlacklistIsReadOnceNeedingListAtEverySwitch) {
  ProcessSerialNumber player = MNWorkspaceLaunch(CFSTR("com.example.player"));
  blacklist(@[ @"com.example.player" ]);
  make();
  blacklist(@[]);  // too late: read at creation
  needing(@[ @"com.example.player" ]);
  front(player);
  EXPECT_EQ(std::vector<BOOL>{YES}, sent());
  EXPECT_EQ(0u, [list() count]);

  [wendrel_ setBlackListBundleIdentifiers:nil];  // the setter counts at once
  front(player);
  EXPECT_NSEQ(@[ entry(player) ], list());
  needing(@[ ownIdentifier() ]);  // and the needing list from the next switch
  front(self_());
  EXPECT_NSEQ((@[ entry(self_()), entry(player) ]), list());
  EXPECT_EQ((std::vector<BOOL>{YES, NO, YES}), sent());
}

TEST_F(Ownership, BlacklistPropertyHoldsItsOwnReferenceAndIsAtomic) {
  make();
  NSArray *list = [[NSArray alloc] initWithObjects:@"com.example.a", nil];
  [wendrel_ setBlackListBundleIdentifiers:list];
  EXPECT_EQ(2u, [list retainCount]);
  [wendrel_ setBlackListBundleIdentifiers:nil];
  EXPECT_EQ(1u, [list retainCount]);
  [list release];

  // A setter on another thread never leaves the reader with a freed array.
  std::atomic<bool> done{false};
  std::thread setter([&] {
    for (int i = 0; i < 20000; ++i) {
      NSAutoreleasePool *pool = [NSAutoreleasePool new];
      NSArray *fresh =
          [[NSArray alloc] initWithObjects:[NSString stringWithFormat:@"com.example.%d", i], nil];
      [wendrel_ setBlackListBundleIdentifiers:fresh];
      [fresh release];
      [pool release];
    }
    done = true;
  });
  int torn = 0;
  while (!done) {
    NSAutoreleasePool *pool = [NSAutoreleasePool new];
    NSArray *seen = [wendrel_ blackListBundleIdentifiers];
    if (seen && [seen count] != 1) ++torn;
    [pool release];
  }
  setter.join();
  EXPECT_EQ(0, torn);
}

TEST_F(Ownership, StoppingTwiceAndTeardownLeaveNoHandlerCallingTheObject) {
  ProcessSerialNumber player = MNWorkspaceLaunch(CFSTR("com.example.player"));
  needing(@[ @"com.example.player" ]);
  make();
  [wendrel_ stopWatchingAppSwitching];
  [wendrel_ stopWatchingAppSwitching];
  gOwnershipCalls = 0;
  front(player);
  EXPECT_EQ(0, gOwnershipCalls.load());
  EXPECT_EQ(0u, [list() count]);

  [wendrel_ startWatchingAppSwitching];
  [wendrel_ startWatchingAppSwitching];  // replaces the pair, leaves no second one
  front(player);
  EXPECT_EQ(1, gOwnershipCalls.load());

  // Events already queued when the object goes reach nobody.
  ASSERT_EQ(noErr, MNWorkspaceActivate(player));
  ASSERT_EQ(noErr, MNWorkspaceTerminate(player));
  delete wendrel_->sent;
  wendrel_->sent = nullptr;
  [wendrel_ release];
  wendrel_ = nil;
  ASSERT_TRUE(MNWorkspaceRunUntilIdle(10));
  EXPECT_EQ(1, gOwnershipCalls.load());
}

TEST_F(Ownership, HandlersPassEventsOnAndAnswerWithTheNextHandlersStatus) {
  // older <- the object's pair <- newer: newer passes each event on and
  // keeps what the object's handler answered.
  struct Probe {
    int calls = 0;
    std::vector<OSStatus> answers;
  } older, newer;
  const OSStatus kOlderAnswer = 1234;
  auto last = [](EventHandlerCallRef, EventRef, void *data) -> OSStatus {
    ++static_cast<Probe *>(data)->calls;
    return 1234;
  };
  auto first = [](EventHandlerCallRef next, EventRef event, void *data) -> OSStatus {
    auto *p = static_cast<Probe *>(data);
    ++p->calls;
    p->answers.push_back(CallNextEventHandler(next, event));
    return noErr;
  };
  EventTypeSpec types[] = {{kEventClassApplication, kEventAppFrontSwitched},
                           {kEventClassApplication, kEventAppTerminated}};
  EventHandlerRef olderRef = nullptr, newerRef = nullptr;
  ASSERT_EQ(noErr,
            InstallEventHandler(GetApplicationEventTarget(), last, 2, types, &older, &olderRef));
  make();
  ASSERT_EQ(noErr,
            InstallEventHandler(GetApplicationEventTarget(), first, 2, types, &newer, &newerRef));
  ProcessSerialNumber player = MNWorkspaceLaunch(CFSTR("com.example.player"));
  gOwnershipCalls = 0;
  front(player);
  terminate(player);                     // and the front switch back to this process
  EXPECT_EQ(3, gOwnershipCalls.load());  // the object saw all three
  EXPECT_EQ(3, older.calls);
  EXPECT_EQ((std::vector<OSStatus>{kOlderAnswer, kOlderAnswer, kOlderAnswer}), newer.answers);
  RemoveEventHandler(newerRef);
  RemoveEventHandler(olderRef);
}

namespace {
void createWhileEventManagerRefuses(unsigned skip) {
  MNEventManagerFailInstall(skip, -9860);
  [[WNWendrel alloc] initWithDelegate:nil];
}
}  // namespace

TEST(OwnershipDeathTest, RefusedHandlerEndsTheProcessThroughTheAssertionReport) {
  EXPECT_DEATH(
      createWhileEventManagerRefuses(0),
      "Assertion failed: \\(err == noErr\\), function -\\[WNWendrel startWatchingAppSwitching\\], "
      "file WNWendrel, line 50\\.");
  EXPECT_DEATH(
      createWhileEventManagerRefuses(1),
      "Assertion failed: \\(err == noErr\\), function -\\[WNWendrel startWatchingAppSwitching\\], "
      "file WNWendrel, line 54\\.");
}

class UsesGlobalWendrel : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = MNAppKitVersionNumber; }
  void TearDown() override {
    MNAppKitVersionNumber = saved_;
    [[NSUserDefaults standardUserDefaults] removeObjectForKey:kIgnoreMediaKeysDefaultsKey];
  }
  double saved_ = 0;
};

TEST_F(UsesGlobalWendrel, FollowsIgnoreKeyAndAppKitVersion) {
  struct Case {
    id ignore;  // nil: key absent
    double version;
    BOOL expected;
  } cases[] = {
      {nil, MNAppKitVersionNumber, YES},  // this platform's own version
      {[NSNumber numberWithBool:NO], MNAppKitVersionNumber, YES},
      {[NSNumber numberWithBool:YES], MNAppKitVersionNumber, NO},
      {nil, 949.0, YES},
      {nil, 949.99, YES},
      {nil, 948.99, NO},
      {[NSNumber numberWithBool:YES], 949.0, NO},
      {nil, 824.0, NO},  // GNUstep's own
  };
  for (const Case &c : cases) {
    NSUserDefaults *defaults = [NSUserDefaults standardUserDefaults];
    if (c.ignore)
      [defaults setObject:c.ignore forKey:kIgnoreMediaKeysDefaultsKey];
    else
      [defaults removeObjectForKey:kIgnoreMediaKeysDefaultsKey];
    MNAppKitVersionNumber = c.version;
    EXPECT_EQ(c.expected, [WNWendrel usesGlobalWendrel])
        << "ignore=" << [[c.ignore description] UTF8String] << " version=" << c.version;
  }
}

// Run twice by CTest: inside the test bundle, and as a plain copy outside it.
TEST(DefaultMediaKeyUserBundleIdentifiers, ThisApplicationFirstOrNothing) {
  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  std::string folder = std::string(exe).substr(0, std::string(exe).rfind('/'));
  bool bundled = folder.size() > 4 && folder.compare(folder.size() - 4, 4, ".app") == 0;
  const char *expected = MN_TEST_BUNDLE_ID;

  NSArray *list = [WNWendrel defaultMediaKeyUserBundleIdentifiers];
  if (!bundled) {
    EXPECT_EQ(nil, ownIdentifier());
    EXPECT_NE(nil, list);
    EXPECT_EQ(0u, [list count]);
    return;
  }
  EXPECT_NSEQ(@(expected), ownIdentifier());
  ASSERT_EQ(37u, [list count]);
  EXPECT_NSEQ(@(expected), [list objectAtIndex:0]);
  NSMutableSet *distinct = [NSMutableSet set];
  for (id s in list) {
    EXPECT_TRUE([s isKindOfClass:[NSString class]]);
    EXPECT_GT([s length], 0u);
    [distinct addObject:s];
  }
  EXPECT_EQ(37u, [distinct count]);
  EXPECT_NSEQ(list, [WNWendrel defaultMediaKeyUserBundleIdentifiers]);  // same order every time
}
