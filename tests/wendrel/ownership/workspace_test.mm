// The Process Manager, the Event Manager and the workspace driver that plays
// the system for both.
#import <Foundation/Foundation.h>
#include <Carbon/Carbon.h>
#include <MNDriver/Workspace.h>
#include "testing.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

bool operator==(const ProcessSerialNumber &a, const ProcessSerialNumber &b) {
  return a.highLongOfPSN == b.highLongOfPSN && a.lowLongOfPSN == b.lowLongOfPSN;
}

ProcessSerialNumber front() {
  ProcessSerialNumber psn{};
  EXPECT_EQ(noErr, GetFrontProcess(&psn));
  return psn;
}

ProcessSerialNumber self() {
  ProcessSerialNumber psn{};
  EXPECT_EQ(noErr, GetCurrentProcess(&psn));
  return psn;
}

NSString *bundleIdentifierOf(const ProcessSerialNumber &psn, bool *found) {
  CFDictionaryRef info =
      ProcessInformationCopyDictionary(&psn, kProcessDictionaryIncludeAllInformationMask);
  *found = info != nullptr;
  if (!info) return nil;
  NSString *identifier =
      [[[(NSDictionary *)info objectForKey:(NSString *)kCFBundleIdentifierKey] retain] autorelease];
  CFRelease(info);
  return identifier;
}

class Workspace : public ::testing::Test {
 protected:
  void SetUp() override { MNWorkspaceReset(); }
  void TearDown() override {
    for (EventHandlerRef ref : installed_) RemoveEventHandler(ref);
    MNWorkspaceReset();
  }

  EventHandlerRef install(EventHandlerUPP proc, std::vector<EventTypeSpec> types, void *data) {
    EventHandlerRef ref = nullptr;
    EXPECT_EQ(noErr, InstallEventHandler(GetApplicationEventTarget(), proc, types.size(),
                                         types.data(), data, &ref));
    installed_.push_back(ref);
    return ref;
  }

  std::vector<EventHandlerRef> installed_;
};

const EventTypeSpec kSwitched{kEventClassApplication, kEventAppFrontSwitched};
const EventTypeSpec kTerminated{kEventClassApplication, kEventAppTerminated};

// What a recording handler saw of one event.
struct Seen {
  std::string who;
  UInt32 kind;
  ProcessSerialNumber psn;
  bool onMainThread;
};

struct Recorder {
  std::vector<Seen> seen;
  OSStatus answer = noErr;
  bool passOn = false;
  OSStatus nextStatus = 1;  // what CallNextEventHandler gave, when asked
};

template <const char *Who>
OSStatus record(EventHandlerCallRef next, EventRef event, void *data) {
  auto *r = static_cast<Recorder *>(data);
  ProcessSerialNumber psn{};
  GetEventParameter(event, kEventParamProcessID, typeProcessSerialNumber, nullptr, sizeof psn,
                    nullptr, &psn);
  r->seen.push_back({Who, GetEventKind(event), psn, [NSThread isMainThread] != NO});
  if (r->passOn) return r->nextStatus = CallNextEventHandler(next, event);
  return r->answer;
}
constexpr char kA[] = "A", kB[] = "B", kC[] = "C";

}  // namespace

TEST_F(Workspace, ThisProcessStartsInFrontAndKnowsItsMainBundle) {
  ProcessSerialNumber me = self();
  EXPECT_FALSE(me.highLongOfPSN == 0 && me.lowLongOfPSN <= kCurrentProcess);
  EXPECT_TRUE(front() == me);

  Boolean same = false;
  ProcessSerialNumber current{0, kCurrentProcess};
  EXPECT_EQ(noErr, SameProcess(&me, &current, &same));
  EXPECT_TRUE(same);

  bool found = false;
  NSString *identifier = bundleIdentifierOf(me, &found);
  EXPECT_TRUE(found);
  NSString *mainIdentifier = [[NSBundle mainBundle] bundleIdentifier];
  if (mainIdentifier)
    EXPECT_NSEQ(mainIdentifier, identifier);
  else
    EXPECT_EQ(nil, identifier);
}

TEST_F(Workspace, LaunchedProcessesCarryTheirIdentifiersOrNone) {
  ProcessSerialNumber a = MNWorkspaceLaunch(CFSTR("com.example.a"));
  ProcessSerialNumber none = MNWorkspaceLaunch(nullptr);
  EXPECT_FALSE(a == none);
  EXPECT_TRUE(front() == self());  // launching alone brings nothing forward

  bool found = false;
  EXPECT_NSEQ(@"com.example.a", bundleIdentifierOf(a, &found));
  EXPECT_TRUE(found);
  EXPECT_EQ(nil, bundleIdentifierOf(none, &found));
  EXPECT_TRUE(found);

  CFDictionaryRef info =
      ProcessInformationCopyDictionary(&a, kProcessDictionaryIncludeAllInformationMask);
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(1, CFGetRetainCount(info));  // the caller's to release
  CFRelease(info);

  Boolean same = true;
  EXPECT_EQ(noErr, SameProcess(&a, &none, &same));
  EXPECT_FALSE(same);
}

TEST_F(Workspace, FrontOrderFollowsActivationAndTermination) {
  ProcessSerialNumber a = MNWorkspaceLaunch(CFSTR("com.example.a"));
  ProcessSerialNumber b = MNWorkspaceLaunch(CFSTR("com.example.b"));
  EXPECT_EQ(noErr, MNWorkspaceActivate(a));
  EXPECT_TRUE(front() == a);
  EXPECT_EQ(noErr, MNWorkspaceActivate(b));
  EXPECT_TRUE(front() == b);
  EXPECT_EQ(noErr, MNWorkspaceTerminate(b));
  EXPECT_TRUE(front() == a);  // the one behind comes forward
  EXPECT_EQ(noErr, MNWorkspaceTerminate(a));
  EXPECT_TRUE(front() == self());

  // Gone for good.
  bool found = true;
  EXPECT_EQ(nil, bundleIdentifierOf(a, &found));
  EXPECT_FALSE(found);
  Boolean same = true;
  ProcessSerialNumber me = self();
  EXPECT_EQ(procNotFound, SameProcess(&a, &me, &same));
  EXPECT_FALSE(same);
  EXPECT_EQ(procNotFound, MNWorkspaceActivate(a));
  EXPECT_EQ(procNotFound, MNWorkspaceTerminate(a));
  EXPECT_EQ(paramErr, MNWorkspaceTerminate(me));
  EXPECT_TRUE(MNWorkspaceRunUntilIdle(10));
}

TEST_F(Workspace, EventsReachHandlersOnTheMainRunLoopNewestFirst) {
  Recorder older, newer;
  install(record<kA>, {kSwitched, kTerminated}, &older);
  newer.passOn = true;
  install(record<kB>, {kSwitched, kTerminated}, &newer);

  ProcessSerialNumber a = MNWorkspaceLaunch(CFSTR("com.example.a"));
  MNWorkspaceActivate(a);
  EXPECT_TRUE(older.seen.empty());  // queued, not called from the driver
  EXPECT_EQ(1u, MNWorkspacePendingEvents());
  ASSERT_TRUE(MNWorkspaceRunUntilIdle(10));

  ASSERT_EQ(1u, newer.seen.size());
  ASSERT_EQ(1u, older.seen.size());
  EXPECT_EQ((UInt32)kEventAppFrontSwitched, newer.seen[0].kind);
  EXPECT_TRUE(newer.seen[0].psn == a);
  EXPECT_TRUE(newer.seen[0].onMainThread);
  EXPECT_EQ(noErr, newer.nextStatus);  // the older handler's answer

  MNWorkspaceTerminate(a);  // a was in front: this process comes forward
  ASSERT_TRUE(MNWorkspaceRunUntilIdle(10));
  ASSERT_EQ(3u, older.seen.size());
  EXPECT_EQ((UInt32)kEventAppTerminated, older.seen[1].kind);
  EXPECT_TRUE(older.seen[1].psn == a);
  EXPECT_EQ((UInt32)kEventAppFrontSwitched, older.seen[2].kind);
  EXPECT_TRUE(older.seen[2].psn == self());
}

// Only the end of the front process brings a front switch, to the process
// that came forward, queued behind the termination.
TEST_F(Workspace, TerminatingTheFrontProcessAlsoSwitchesTheFront) {
  Recorder r;
  install(record<kA>, {kSwitched, kTerminated}, &r);
  ProcessSerialNumber a = MNWorkspaceLaunch(CFSTR("com.example.a"));
  ProcessSerialNumber b = MNWorkspaceLaunch(CFSTR("com.example.b"));
  ProcessSerialNumber c = MNWorkspaceLaunch(CFSTR("com.example.c"));
  MNWorkspaceActivate(a);
  MNWorkspaceActivate(b);  // front order: b, a, this process, c
  ASSERT_TRUE(MNWorkspaceRunUntilIdle(10));
  r.seen.clear();

  struct Step {
    const char *what;
    ProcessSerialNumber gone;
    bool switches;
    ProcessSerialNumber newFront;
  } steps[] = {
      {"c, behind", c, false, b},
      {"b, in front", b, true, a},
      {"a, in front", a, true, self()},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.what);
    r.seen.clear();
    EXPECT_EQ(noErr, MNWorkspaceTerminate(step.gone));
    EXPECT_TRUE(front() == step.newFront);
    EXPECT_EQ(step.switches ? 2u : 1u, MNWorkspacePendingEvents());
    ASSERT_TRUE(MNWorkspaceRunUntilIdle(10));
    ASSERT_EQ(step.switches ? 2u : 1u, r.seen.size());
    EXPECT_EQ((UInt32)kEventAppTerminated, r.seen[0].kind);
    EXPECT_TRUE(r.seen[0].psn == step.gone);
    if (step.switches) {
      EXPECT_EQ((UInt32)kEventAppFrontSwitched, r.seen[1].kind);
      EXPECT_TRUE(r.seen[1].psn == step.newFront);
    }
  }
}

TEST_F(Workspace, ChainEndsInNotHandledAndSkipsOtherEventTypes) {
  Recorder onlyTerminated, last;
  install(record<kA>, {kTerminated}, &onlyTerminated);
  last.passOn = true;
  install(record<kB>, {kSwitched}, &last);

  MNWorkspaceActivate(MNWorkspaceLaunch(nullptr));
  ASSERT_TRUE(MNWorkspaceRunUntilIdle(10));
  EXPECT_EQ(1u, last.seen.size());
  EXPECT_EQ(eventNotHandledErr, last.nextStatus);
  EXPECT_TRUE(onlyTerminated.seen.empty());
}

TEST_F(Workspace, NotHandledAnswerPassesTheEventOn) {
  Recorder older, newer;
  install(record<kA>, {kSwitched}, &older);
  newer.answer = eventNotHandledErr;
  install(record<kB>, {kSwitched}, &newer);
  MNWorkspaceActivate(MNWorkspaceLaunch(nullptr));
  ASSERT_TRUE(MNWorkspaceRunUntilIdle(10));
  EXPECT_EQ(1u, newer.seen.size());
  EXPECT_EQ(1u, older.seen.size());

  // A handler that takes the event ends the walk.
  newer.answer = noErr;
  MNWorkspaceActivate(front());
  ASSERT_TRUE(MNWorkspaceRunUntilIdle(10));
  EXPECT_EQ(2u, newer.seen.size());
  EXPECT_EQ(1u, older.seen.size());
}

// Passing on hands the rest of the chain the event; an unhandled answer from
// there must not make the walk give it to the same handlers again.
TEST_F(Workspace, EachHandlerGetsTheEventOnceWhenAllPassItOn) {
  Recorder older, middle, newer;
  older.passOn = middle.passOn = newer.passOn = true;
  install(record<kA>, {kSwitched}, &older);
  install(record<kB>, {kSwitched}, &middle);
  install(record<kC>, {kSwitched}, &newer);
  MNWorkspaceActivate(MNWorkspaceLaunch(nullptr));
  ASSERT_TRUE(MNWorkspaceRunUntilIdle(10));
  EXPECT_EQ(1u, newer.seen.size());
  EXPECT_EQ(1u, middle.seen.size());
  EXPECT_EQ(1u, older.seen.size());
  EXPECT_EQ(eventNotHandledErr, older.nextStatus);
  EXPECT_EQ(eventNotHandledErr, newer.nextStatus);
}

namespace {
struct Remover {
  EventHandlerRef victim = nullptr;
  int calls = 0;
};
OSStatus removeOther(EventHandlerCallRef next, EventRef event, void *data) {
  auto *r = static_cast<Remover *>(data);
  ++r->calls;
  if (r->victim) RemoveEventHandler(r->victim);
  return CallNextEventHandler(next, event);
}
}  // namespace

TEST_F(Workspace, RemovedHandlerIsNeverCalledAgain) {
  Recorder victim;
  EventHandlerRef victimRef = install(record<kA>, {kSwitched}, &victim);
  Remover remover;
  remover.victim = victimRef;
  install(removeOther, {kSwitched}, &remover);

  // Removed by a newer handler during the very dispatch that would reach it.
  MNWorkspaceActivate(MNWorkspaceLaunch(nullptr));
  ASSERT_TRUE(MNWorkspaceRunUntilIdle(10));
  EXPECT_EQ(1, remover.calls);
  EXPECT_TRUE(victim.seen.empty());

  // A second removal is refused, and a stale reference names no newer handler.
  Recorder fresh;
  install(record<kC>, {kSwitched}, &fresh);
  EXPECT_EQ(paramErr, RemoveEventHandler(victimRef));
  remover.victim = nullptr;
  MNWorkspaceActivate(front());
  ASSERT_TRUE(MNWorkspaceRunUntilIdle(10));
  EXPECT_EQ(1u, fresh.seen.size());
}

namespace {
struct SlowHandler {
  std::atomic<bool> entered{false}, removing{false}, left{false};
};
OSStatus slowHandler(EventHandlerCallRef, EventRef, void *data) {
  auto *s = static_cast<SlowHandler *>(data);
  s->entered = true;
  while (!s->removing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Long enough that a removal which does not wait returns first.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  s->left = true;
  return noErr;
}
}  // namespace

// A teardown on another thread removes its handlers while the main thread
// may be calling one: the removal waits for that call to return.
TEST_F(Workspace, RemovalOnAnotherThreadWaitsForTheCallUnderWay) {
  SlowHandler slow;
  EventHandlerRef ref = nullptr;
  ASSERT_EQ(noErr, InstallEventHandler(GetApplicationEventTarget(), slowHandler, 1, &kSwitched,
                                       &slow, &ref));
  std::atomic<bool> leftWhenRemoved{false};
  std::atomic<OSStatus> removed{1};
  std::thread remover([&] {
    while (!slow.entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    slow.removing = true;
    removed = RemoveEventHandler(ref);
    leftWhenRemoved = slow.left.load();
  });
  MNWorkspaceActivate(MNWorkspaceLaunch(nullptr));
  EXPECT_TRUE(MNWorkspaceRunUntilIdle(30));
  remover.join();
  EXPECT_EQ(noErr, removed.load());
  EXPECT_TRUE(leftWhenRemoved);

  // And on the main thread, a handler may remove itself during its own call.
  struct Self {
    EventHandlerRef ref = nullptr;
    int calls = 0;
  } self;
  auto removeSelf = [](EventHandlerCallRef, EventRef, void *data) -> OSStatus {
    auto *s = static_cast<Self *>(data);
    ++s->calls;
    RemoveEventHandler(s->ref);
    return noErr;
  };
  ASSERT_EQ(noErr, InstallEventHandler(GetApplicationEventTarget(), removeSelf, 1, &kSwitched,
                                       &self, &self.ref));
  MNWorkspaceActivate(front());
  MNWorkspaceActivate(front());
  EXPECT_TRUE(MNWorkspaceRunUntilIdle(30));
  EXPECT_EQ(1, self.calls);
}

TEST_F(Workspace, EventParameterIsTypedAndBounded) {
  struct Probe {
    OSStatus wrongType, tooSmall, missing, right;
    unsigned char small[4];
    ProcessSerialNumber psn;
    EventParamType actualType;
    ByteCount actualSize;
  } probe{};
  memset(probe.small, 0xAB, sizeof probe.small);
  auto proc = [](EventHandlerCallRef, EventRef e, void *data) -> OSStatus {
    auto *p = static_cast<Probe *>(data);
    p->wrongType = GetEventParameter(e, kEventParamProcessID, 'long', nullptr, 8, nullptr, &p->psn);
    p->tooSmall = GetEventParameter(e, kEventParamProcessID, typeProcessSerialNumber, nullptr,
                                    sizeof p->small, nullptr, p->small);
    p->missing =
        GetEventParameter(e, 'xxxx', typeProcessSerialNumber, nullptr, 8, nullptr, &p->psn);
    p->right = GetEventParameter(e, kEventParamProcessID, typeProcessSerialNumber, &p->actualType,
                                 sizeof p->psn, &p->actualSize, &p->psn);
    return noErr;
  };
  install(proc, {kTerminated}, &probe);
  ProcessSerialNumber a = MNWorkspaceLaunch(nullptr);
  MNWorkspaceTerminate(a);
  ASSERT_TRUE(MNWorkspaceRunUntilIdle(10));
  EXPECT_EQ(errAECoercionFail, probe.wrongType);
  EXPECT_EQ(errAEBufferTooSmall, probe.tooSmall);
  for (unsigned char c : probe.small) EXPECT_EQ(0xAB, c);  // nothing written past what fits
  EXPECT_EQ(eventParameterNotFoundErr, probe.missing);
  EXPECT_EQ(noErr, probe.right);
  EXPECT_TRUE(probe.psn == a);
  EXPECT_EQ((EventParamType)typeProcessSerialNumber, probe.actualType);
  EXPECT_EQ(8u, probe.actualSize);
}

TEST_F(Workspace, InstallFailureIsArmedForOneLaterInstall) {
  Recorder r;
  MNEventManagerFailInstall(1, -108);
  install(record<kA>, {kSwitched}, &r);  // skipped: succeeds
  EventHandlerRef ref = reinterpret_cast<EventHandlerRef>(0x1);
  EXPECT_EQ(-108,
            InstallEventHandler(GetApplicationEventTarget(), record<kB>, 1, &kSwitched, &r, &ref));
  EXPECT_EQ(reinterpret_cast<EventHandlerRef>(0x1), ref);  // untouched
  install(record<kC>, {kSwitched}, &r);                    // disarmed again

  MNWorkspaceActivate(MNWorkspaceLaunch(nullptr));
  ASSERT_TRUE(MNWorkspaceRunUntilIdle(10));
  ASSERT_EQ(1u, r.seen.size());  // C took it; B never existed
  EXPECT_EQ("C", r.seen[0].who);

  EXPECT_EQ(paramErr, InstallEventHandler(nullptr, record<kA>, 1, &kSwitched, &r, &ref));
  EXPECT_EQ(paramErr,
            InstallEventHandler(GetApplicationEventTarget(), nullptr, 1, &kSwitched, &r, &ref));
}

TEST_F(Workspace, EventsPostedOnAnotherThreadAreHandledOnTheMainThreadInOrder) {
  Recorder r;
  install(record<kA>, {kSwitched, kTerminated}, &r);
  ProcessSerialNumber a = MNWorkspaceLaunch(CFSTR("com.example.a"));
  std::thread poster([&] {
    MNWorkspaceActivate(a);
    MNWorkspaceTerminate(a);
  });
  poster.join();
  ASSERT_TRUE(MNWorkspaceRunUntilIdle(10));
  ASSERT_EQ(3u, r.seen.size());
  EXPECT_EQ((UInt32)kEventAppFrontSwitched, r.seen[0].kind);
  EXPECT_EQ((UInt32)kEventAppTerminated, r.seen[1].kind);
  EXPECT_EQ((UInt32)kEventAppFrontSwitched, r.seen[2].kind);  // back to this process
  for (const Seen &seen : r.seen) EXPECT_TRUE(seen.onMainThread);
}

namespace {
int gFreshCalls = 0;
OSStatus countFresh(EventHandlerCallRef, EventRef, void *) {
  if ([NSThread isMainThread]) ++gFreshCalls;
  return noErr;
}
}  // namespace

// In a process of its own, where the main thread has made no run loop yet.
TEST(WorkspaceDeathTest, EventFromAnotherThreadBeforeTheMainRunLoopExistsIsHandled) {
  EXPECT_EXIT(
      {
        EventHandlerRef ref = nullptr;
        InstallEventHandler(GetApplicationEventTarget(), countFresh, 1, &kSwitched, nullptr, &ref);
        ProcessSerialNumber a = MNWorkspaceLaunch(nullptr);
        std::thread poster([&] { MNWorkspaceActivate(a); });
        poster.join();
        bool idle = MNWorkspaceRunUntilIdle(30);
        std::exit(idle && gFreshCalls == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

namespace {
struct Nesting {
  std::vector<std::string> log;
};
OSStatus nestingHandler(EventHandlerCallRef, EventRef, void *data) {
  auto *n = static_cast<Nesting *>(data);
  bool first = n->log.empty();
  n->log.push_back(first ? "enter 1" : "enter 2");
  if (first) {
    MNWorkspaceActivate(MNWorkspaceLaunch(nullptr));
    // The handler runs the run loop itself: the second event must wait.
    [[NSRunLoop currentRunLoop] runUntilDate:[NSDate dateWithTimeIntervalSinceNow:0.2]];
    n->log.push_back("leave 1");
  } else {
    n->log.push_back("leave 2");
  }
  return noErr;
}
}  // namespace

TEST_F(Workspace, OneEventAtATimeEvenWhenAHandlerRunsTheRunLoop) {
  Nesting n;
  install(nestingHandler, {kSwitched}, &n);
  MNWorkspaceActivate(MNWorkspaceLaunch(nullptr));
  ASSERT_TRUE(MNWorkspaceRunUntilIdle(10));
  std::vector<std::string> expected{"enter 1", "leave 1", "enter 2", "leave 2"};
  EXPECT_EQ(expected, n.log);
}

namespace {
struct Raiser {
  std::atomic<int> calls{0};
};
OSStatus raiseOnFirstCall(EventHandlerCallRef, EventRef, void *data) {
  auto *r = static_cast<Raiser *>(data);
  if (++r->calls == 1) [NSException raise:@"WorkspaceTestRaise" format:@"raised on purpose"];
  return noErr;
}
}  // namespace

// The raise goes on to whoever runs the main run loop; the events behind it
// are still handled, and the raised call does not count as under way.
TEST_F(Workspace, AHandlerThatRaisesHoldsBackNoLaterEvent) {
  Raiser r;
  EventHandlerRef ref = nullptr;
  ASSERT_EQ(noErr, InstallEventHandler(GetApplicationEventTarget(), raiseOnFirstCall, 1, &kSwitched,
                                       &r, &ref));
  ProcessSerialNumber a = MNWorkspaceLaunch(nullptr);
  MNWorkspaceActivate(a);
  MNWorkspaceActivate(a);
  NSDate *limit = [NSDate dateWithTimeIntervalSinceNow:10];
  bool raised = false;
  while (MNWorkspacePendingEvents() && [limit timeIntervalSinceNow] > 0) {
    NSAutoreleasePool *pass = [NSAutoreleasePool new];
    @try {
      [[NSRunLoop currentRunLoop] runMode:NSDefaultRunLoopMode
                               beforeDate:[NSDate dateWithTimeIntervalSinceNow:0.05]];
    } @catch (NSException *e) {
      raised = [[e name] isEqualToString:@"WorkspaceTestRaise"];
    }
    [pass release];
  }
  EXPECT_EQ(0u, MNWorkspacePendingEvents());
  EXPECT_EQ(2, r.calls.load());
  (void)raised;  // GNUstep's run loop may log the raise instead of handing it on

  // A removal on another thread waits for calls under way, and there is none.
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    RemoveEventHandler(ref);
    removed = true;
  });
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!removed && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(removed) << "the removal waits for the raised call";
  if (removed)
    remover.join();
  else
    remover.detach();
}

TEST_F(Workspace, ResetDropsQueuedEvents) {
  Recorder r;
  install(record<kA>, {kSwitched}, &r);
  MNWorkspaceActivate(MNWorkspaceLaunch(nullptr));
  MNWorkspaceReset();
  EXPECT_EQ(0u, MNWorkspacePendingEvents());
  [[NSRunLoop currentRunLoop] runUntilDate:[NSDate dateWithTimeIntervalSinceNow:0.1]];
  EXPECT_TRUE(r.seen.empty());
  EXPECT_TRUE(front() == self());
}

TEST(AssertReport, PrintsTheMacFormAndAborts) {
  EXPECT_DEATH(
      __assert_rtn("-[Thing method]", "Thing", 42, "x == y"),
      "Assertion failed: \\(x == y\\), function -\\[Thing method\\], file Thing, line 42\\.");
}

TEST(AppKitVersion, UmbrellaReadsTheLayersSettableValue) {
  EXPECT_EQ(1671.0, NSAppKitVersionNumber);
  double saved = MNAppKitVersionNumber;
  MNAppKitVersionNumber = 949.0;
  EXPECT_EQ(949.0, NSAppKitVersionNumber);
  MNAppKitVersionNumber = saved;
}
