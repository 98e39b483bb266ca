// Capture, replay and reporting of WNInvocationGrabber on real threads and
// run loops. The tests run on the process's main thread (gtest_main), which
// GNUstep takes for the main thread.
#import "grabber_support.h"

#import <AppKit/AppKit.h>  // the run-loop modes of panels and event tracking

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

class Grabber : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE([NSThread isMainThread]);
    pool_ = [[NSAutoreleasePool alloc] init];
    gCountedDeallocs = 0;
  }
  void TearDown() override { [pool_ drain]; }

  // Drains the test's pool and starts a new one: autoreleased grabbers go.
  void drainPool() {
    [pool_ drain];
    pool_ = [[NSAutoreleasePool alloc] init];
  }

 private:
  NSAutoreleasePool *pool_ = nil;
};

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

std::string reportLine(NSException *e) {
  return [[NSString
      stringWithFormat:
          @"WNInvocationGrabber's target raised %@:\n\t%@\nInvocation was originally scheduled at:",
          [e name], e] UTF8String];
}

}  // namespace

// Named frames for the saved stack (the test executable exports its symbols).
extern "C" __attribute__((noinline)) WNInvocationGrabber *WNTestScheduleRaiseFromHere(Recorder *r) {
  WNInvocationGrabber *g = [r grab];
  [(Recorder *)g raiseNamed:@"WNTestRaise"];
  return g;
}

TEST_F(Grabber, GrabCapturesWithoutRunning) {
  Recorder *r = [[[Recorder alloc] init] autorelease];
  NSString *arg = [NSString stringWithFormat:@"arg %d", 7];
  WNInvocationGrabber *g = [r grab];
  EXPECT_FALSE(g.backgroundAfterForward);
  EXPECT_FALSE(g.onMainAfterForward);
  EXPECT_FALSE(g.waitUntilDone);
  EXPECT_EQ(g.object, r);
  EXPECT_EQ(g.invocation, nil);

  [(Recorder *)g noteInt:7 object:arg];
  EXPECT_EQ([r calls], 0);

  NSInvocation *inv = g.invocation;
  ASSERT_NE(inv, nil);
  EXPECT_TRUE(sel_isEqual([inv selector], @selector(noteInt:object:)));
  EXPECT_EQ([inv target], r);
  int i = 0;
  id o = nil;
  [inv getArgument:&i atIndex:2];
  [inv getArgument:&o atIndex:3];
  EXPECT_EQ(i, 7);
  EXPECT_EQ(o, arg);

  [g invoke];
  EXPECT_EQ([r calls], 1);
  EXPECT_EQ(r->lastInt, 7);
  EXPECT_EQ(r->lastObject, arg);
  EXPECT_EQ(g.invocation, nil);
  EXPECT_EQ(g.object, nil);

  [g invoke];  // nothing left to run
  EXPECT_EQ([r calls], 1);
}

TEST_F(Grabber, CapturedInvocationOwnsItsStringCopy) {
  Recorder *r = [[[Recorder alloc] init] autorelease];
  char text[32];
  std::strcpy(text, "before");
  WNInvocationGrabber *g = [r grab];
  [(Recorder *)g noteCString:text];
  std::strcpy(text, "after!");
  [g invoke];
  EXPECT_STREQ(r->lastCString, "before");
}

TEST_F(Grabber, MessagesItAnswersItselfAreNotCaptured) {
  Recorder *r = [[[Recorder alloc] init] autorelease];
  WNInvocationGrabber *g = [r grab];
  std::vector<std::pair<const char *, std::function<void()>>> sends = {
      {"object", [&] { EXPECT_EQ([g object], r); }},
      {"invocation", [&] { EXPECT_EQ([g invocation], nil); }},
      {"waitUntilDone", [&] { EXPECT_FALSE([g waitUntilDone]); }},
      {"description", [&] { EXPECT_NE([g description], nil); }},
      {"hash", [&] { (void)[g hash]; }},
      {"respondsToSelector:", [&] { EXPECT_FALSE([g respondsToSelector:@selector(twice:)]); }},
      {"grab", [&] { EXPECT_EQ([[g grab] object], g); }},
      {"inBackground", [&] { EXPECT_EQ([[g inBackground] object], g); }},
      {"onMainAsync:", [&] { EXPECT_EQ([[g onMainAsync:NO] object], g); }},
  };
  for (auto &send : sends) {
    SCOPED_TRACE(send.first);
    send.second();
    EXPECT_EQ(g.invocation, nil);
  }
  EXPECT_EQ([r calls], 0);
}

TEST_F(Grabber, InvokeWithNothingCapturedReleasesTheObject) {
  Counted *target = [[Counted alloc] init];
  WNInvocationGrabber *g = [[WNInvocationGrabber alloc] initWithObject:target stacktraceSaving:NO];
  [target release];
  EXPECT_EQ(gCountedDeallocs, 0);  // the grabber holds it
  [g invoke];
  EXPECT_EQ(gCountedDeallocs, 1);
  EXPECT_EQ(g.object, nil);
  [g invoke];
  [g release];
}

TEST_F(Grabber, ObjectAndArgumentsLiveUntilTheReplayThenGo) {
  Counted *target = [[Counted alloc] init];
  Counted *arg = [[Counted alloc] init];
  [[target nextRunloop] takeObject:arg];
  [target release];
  [arg release];
  drainPool();
  // The timer holds the grabber, the grabber the invocation, the invocation both.
  EXPECT_EQ(gCountedDeallocs, 0);
  ASSERT_TRUE(runLoopUntil([] { return gCountedDeallocs == 2; }));
}

TEST_F(Grabber, GrabberGoesWithThePoolAndLeavesTheTakenInvocationWhole) {
  // The media-key tap's use: take the invocation, let the grabber go, run it later.
  Counted *target = [[Counted alloc] init];
  Counted *arg = [[Counted alloc] init];
  NSInvocation *inv = nil;
  {
    NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
    WNInvocationGrabber *g = [target grab];
    [(Counted *)g takeObject:arg];
    inv = [g.invocation retain];
    [pool drain];
  }
  [target release];
  [arg release];
  EXPECT_EQ(gCountedDeallocs, 0);
  [inv invoke];
  [inv release];
  EXPECT_EQ(gCountedDeallocs, 2);
}

TEST_F(Grabber, EachReplayHoldsTheGrabberUntilItRanThenAllGo) {
  // Past the caller's pool, a pending replay keeps the grabber, and through it
  // the object and the argument; after the run all three go. Without a
  // replay they go with the pool: the invocation does not hold the grabber.
  enum After { Gone, Pending, EitherWay };
  struct Case {
    const char *name;
    id (*make)(Counted *target);
    After afterDrain;
  } cases[] = {
      {"grab", [](Counted *t) { return [t grab]; }, Gone},
      {"nextRunloop", [](Counted *t) { return [t nextRunloop]; }, Pending},
      {"invokeAfter:", [](Counted *t) { return [t invokeAfter:0.05]; }, Pending},
      {"onMainAsync: YES", [](Counted *t) { return [t onMainAsync:YES]; }, Pending},
      {"onMainAsync: NO", [](Counted *t) { return [t onMainAsync:NO]; }, Gone},
      {"inBackground", [](Counted *t) { return [t inBackground]; }, EitherWay},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gCountedDeallocs = 0;
    Counted *target = [[Counted alloc] init];
    Counted *arg = [[Counted alloc] init];
    {
      NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
      id g = c.make(target);
      watchGrabberDealloc(g);
      [(Counted *)g takeObject:arg];
      [pool drain];
    }
    [target release];
    [arg release];
    if (c.afterDrain == Pending) {
      EXPECT_FALSE(watchedGrabberGone());
      EXPECT_EQ(gCountedDeallocs, 0);
    } else if (c.afterDrain == Gone) {
      EXPECT_TRUE(watchedGrabberGone());
      EXPECT_EQ(gCountedDeallocs, 2);
    }
    EXPECT_TRUE(runLoopUntil([] { return watchedGrabberGone() && gCountedDeallocs == 2; }))
        << "grabber gone: " << watchedGrabberGone() << ", objects gone: " << gCountedDeallocs;
  }
}

TEST_F(Grabber, SecondCaptureReplacesTheFirst) {
  Recorder *r = [[[Recorder alloc] init] autorelease];
  Counted *first = [[Counted alloc] init];
  Counted *second = [[[Counted alloc] init] autorelease];
  WNInvocationGrabber *g = [r grab];
  {
    // The forwarding machinery autoreleases the invocations it makes.
    NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
    [(Recorder *)g noteInt:1 object:first];
    [(Recorder *)g noteInt:2 object:second];
    [pool drain];
  }
  [first release];
  EXPECT_EQ(gCountedDeallocs, 1);  // the first invocation let go of its argument
  [g invoke];
  EXPECT_EQ([r calls], 1);
  EXPECT_EQ(r->lastInt, 2);
  EXPECT_EQ(r->lastObject, second);
}

TEST_F(Grabber, UnknownMessagesRaiseInTheSender) {
  Recorder *r = [[[Recorder alloc] init] autorelease];
  WNInvocationGrabber *g = [r grab];

  // Neither the grabber nor its object has a signature.
  std::vector<std::pair<const char *, std::function<void()>>> sends = {
      {"void", [&] { [g messageNobodyAnswers]; }},
      {"large struct", [&] { (void)[g rectNobodyAnswers]; }},
      {"small struct", [&] { (void)[g pointNobodyAnswers]; }},
  };
  NSString *name = nil;
  for (auto &send : sends) {
    SCOPED_TRACE(send.first);
    CapturedOutput unknown;
    name = nil;
    @try {
      send.second();
    } @catch (NSException *e) {
      name = [e name];
    }
    unknown.finish();
    EXPECT_NSEQ(name, NSInvalidArgumentException);
    EXPECT_EQ(g.invocation, nil);
    EXPECT_EQ(unknown.err().find("WNInvocationGrabber's target"), std::string::npos);
  }

  // After a normal replay no object is held: even a message it ran raises.
  [(Recorder *)g twice:1];
  [g invoke];
  ASSERT_EQ([r calls], 1);
  name = nil;
  @try {
    [(Recorder *)g twice:2];
  } @catch (NSException *e) {
    name = [e name];
  }
  EXPECT_NSEQ(name, NSInvalidArgumentException);
  EXPECT_EQ([r calls], 1);
}

TEST_F(Grabber, ExceptionReportListsTheFramesOfTheMaking) {
  Recorder *r = [[[Recorder alloc] init] autorelease];
  WNInvocationGrabber *g = WNTestScheduleRaiseFromHere(r);
  ASSERT_NE(g.invocation, nil);
  int frames = [g probeFrameCount];
  ASSERT_GT(frames, 4);

  NSException *caught = nil;
  CapturedOutput output;
  @try {
    [g invoke];
  } @catch (NSException *e) {
    caught = e;
  }
  output.finish();
  ASSERT_NE(caught, nil);
  EXPECT_EQ(caught, r->lastRaised);  // the same object raised again
  EXPECT_NE(output.err().find(reportLine(caught)), std::string::npos) << output.err();

  std::string expected;
  for (int i = 3; i < frames; i++) expected += std::string([g probeFrame:i]) + "\n";
  expected += "\n";
  EXPECT_EQ(output.out(), expected);
  // Index 3 on: the grab and whoever sent it, not the run.
  std::vector<std::string> printed = lines(output.out());
  EXPECT_EQ(printed.size(), size_t(frames - 3 + 1));
  // A sanitizer's backtrace() interceptor saves a frame of its own first.
  size_t shift = std::strstr([g probeFrame:0], "(backtrace+") != nullptr ? 1 : 0;
  ASSERT_GE(printed.size(), 2 + shift);
  EXPECT_NE(printed[shift].find("libwendrel"), std::string::npos) << output.out();
  EXPECT_NE(printed[1 + shift].find("WNTestScheduleRaiseFromHere"), std::string::npos)
      << output.out();

  // A raised replay keeps its message and object.
  EXPECT_NE(g.invocation, nil);
  EXPECT_EQ(g.object, r);
}

TEST_F(Grabber, ExceptionReportWithFewOrNoFrames) {
  struct Case {
    const char *name;
    bool save;
    int keepFrames;  // -1: as saved
    size_t frameLines;
  } cases[] = {
      {"saving off", false, -1, 0},
      {"three frames", true, 3, 0},
      {"two frames", true, 2, 0},
      {"four frames", true, 4, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Recorder *r = [[[Recorder alloc] init] autorelease];
    WNInvocationGrabber *g = [[[WNInvocationGrabber alloc] initWithObject:r
                                                         stacktraceSaving:c.save] autorelease];
    if (c.keepFrames >= 0) [g probeSetFrameCount:c.keepFrames];
    [(Recorder *)g raiseNamed:NSGenericException];

    NSException *caught = nil;
    CapturedOutput output;
    @try {
      [g invoke];
    } @catch (NSException *e) {
      caught = e;
    }
    output.finish();
    ASSERT_NE(caught, nil);
    EXPECT_EQ(caught, r->lastRaised);
    EXPECT_NE(output.err().find(reportLine(caught)), std::string::npos) << output.err();
    std::string expected;
    if (c.frameLines == 1) expected = std::string([g probeFrame:3]) + "\n";
    expected += "\n";
    EXPECT_EQ(output.out(), expected);
  }
}

TEST_F(Grabber, OtherThrownObjectsPassThroughUnreported) {
  Recorder *r = [[[Recorder alloc] init] autorelease];
  Counted *thrown = [[[Counted alloc] init] autorelease];
  WNInvocationGrabber *g = [r grab];
  [(Recorder *)g throwObject:thrown];

  id caught = nil;
  CapturedOutput output;
  @try {
    [g invoke];
  } @catch (NSException *e) {
    ADD_FAILURE() << "arrived as an NSException";
  } @catch (id e) {
    caught = e;
  }
  output.finish();
  EXPECT_EQ(caught, thrown);
  EXPECT_EQ(output.err(), "");
  EXPECT_EQ(output.out(), "");
  EXPECT_NE(g.invocation, nil);
  EXPECT_EQ(g.object, r);
}

TEST_F(Grabber, BackgroundBodyDrainsItsPoolAndPassesTheExceptionOn) {
  // Sent directly, so that the exception can be caught: on its own thread it
  // would leave the thread's body.
  struct Case {
    const char *name;
    bool nsException;
  } cases[] = {{"NSException", true}, {"other object", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gCountedDeallocs = 0;
    Recorder *r = [[[Recorder alloc] init] autorelease];
    WNInvocationGrabber *g = [r grab];
    Counted *thrown = nil;
    if (c.nsException) {
      [(Recorder *)g autoreleaseCountedAndRaise];
    } else {
      thrown = [[Counted alloc] init];
      [(Recorder *)g throwObject:thrown];
      [thrown release];  // the invocation holds it
    }
    bool caught = false;
    int deallocsAtCatch = -1;
    CapturedOutput output;
    @try {
      [g runInBackground];
    } @catch (NSException *e) {
      caught = c.nsException;
      deallocsAtCatch = gCountedDeallocs;
      // Still a live object after the body's pool went.
      EXPECT_NSEQ([e name], @"WNTestRaise");
      EXPECT_NSEQ([e reason], @"after an autorelease");
    } @catch (id e) {
      caught = !c.nsException && e == thrown;
      deallocsAtCatch = gCountedDeallocs;
    }
    output.finish();
    EXPECT_TRUE(caught);
    EXPECT_EQ([r calls], 1);
    if (c.nsException)
      EXPECT_EQ(deallocsAtCatch, 1);  // the autoreleased object went with the pool
    else
      EXPECT_EQ(deallocsAtCatch, 0);
  }
}

TEST_F(Grabber, InBackgroundRunsOnceOnAThreadOfItsOwn) {
  Recorder *r = [[[Recorder alloc] init] autorelease];
  [[r inBackground] noteInt:5 object:nil];
  ASSERT_TRUE(waitUntil([&] { return [r calls] == 1; }));
  EXPECT_FALSE([r ranOnMain]);
  EXPECT_EQ(r->lastInt, 5);
}

TEST_F(Grabber, BothFlagsGiveOneBackgroundRun) {
  Recorder *r = [[[Recorder alloc] init] autorelease];
  WNInvocationGrabber *g = [r grab];
  g.backgroundAfterForward = YES;
  g.onMainAfterForward = YES;
  g.waitUntilDone = NO;
  [(Recorder *)g noteInt:1 object:nil];
  ASSERT_TRUE(waitUntil([&] { return [r calls] == 1; }));
  EXPECT_FALSE([r ranOnMain]);
  runLoopFor(0.3);
  EXPECT_EQ([r calls], 1);
}

TEST_F(Grabber, OnMainWaitingFromTheMainThreadRunsWithinTheSend) {
  Recorder *r = [[[Recorder alloc] init] autorelease];
  int result = [[r onMainAsync:NO] twice:21];
  EXPECT_EQ(result, 42);
  EXPECT_EQ([r calls], 1);
  EXPECT_TRUE([r ranOnMain]);

  // The report and the raise reach the sender itself.
  NSException *caught = nil;
  CapturedOutput output;
  @try {
    [[r onMainAsync:NO] raiseNamed:@"WNTestRaise"];
  } @catch (NSException *e) {
    caught = e;
  }
  output.finish();
  ASSERT_NE(caught, nil);
  EXPECT_EQ(caught, r->lastRaised);
  EXPECT_NE(output.err().find("WNInvocationGrabber's target raised WNTestRaise:"),
            std::string::npos);
}

TEST_F(Grabber, OnMainAsyncRunsAtALaterPassInEveryCommonMode) {
  for (NSString *mode :
       {NSDefaultRunLoopMode, NSModalPanelRunLoopMode, NSEventTrackingRunLoopMode}) {
    SCOPED_TRACE([mode UTF8String]);
    Recorder *r = [[[Recorder alloc] init] autorelease];
    [[r onMainAsync:YES] noteInt:3 object:nil];
    EXPECT_EQ([r calls], 0);
    ASSERT_TRUE(runLoopUntil([&] { return [r calls] == 1; }, mode));
    EXPECT_TRUE([r ranOnMain]);
  }
}

TEST_F(Grabber, OnMainFromAnotherThread) {
  Recorder *r = [[[Recorder alloc] init] autorelease];
  int result = 0;
  bool done = false;
  std::thread sender([&] {
    NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
    result = [[r onMainAsync:NO] twice:4];  // blocks until the main thread ran it
    __atomic_store_n(&done, true, __ATOMIC_SEQ_CST);
    [pool drain];
  });
  EXPECT_TRUE(runLoopUntil([&] { return __atomic_load_n(&done, __ATOMIC_SEQ_CST); },
                           NSEventTrackingRunLoopMode));
  sender.join();
  EXPECT_EQ(result, 8);
  EXPECT_TRUE([r ranOnMain]);

  Recorder *later = [[[Recorder alloc] init] autorelease];
  std::thread async([&] {
    NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
    [[later onMainAsync:YES] noteInt:9 object:nil];
    [pool drain];
  });
  async.join();
  EXPECT_EQ([later calls], 0);
  ASSERT_TRUE(runLoopUntil([&] { return [later calls] == 1; }, NSModalPanelRunLoopMode));
  EXPECT_TRUE([later ranOnMain]);
}

TEST_F(Grabber, NextRunloopWaitsForTheDefaultMode) {
  Recorder *r = [[[Recorder alloc] init] autorelease];
  [[r nextRunloop] noteInt:1 object:nil];
  EXPECT_EQ([r calls], 0);
  runLoopFor(0.2, NSModalPanelRunLoopMode);
  EXPECT_EQ([r calls], 0);
  ASSERT_TRUE(runLoopUntil([&] { return [r calls] == 1; }));
  EXPECT_TRUE([r ranOnMain]);
  runLoopFor(0.1);
  EXPECT_EQ([r calls], 1);  // not repeating
}

TEST_F(Grabber, InvokeAfterFiresOnTheSendingThreadOnly) {
  Recorder *r = [[[Recorder alloc] init] autorelease];
  Recorder *idle = [[[Recorder alloc] init] autorelease];
  bool threadRan = false;
  std::thread worker([&] {
    NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
    [[r invokeAfter:0.05] noteInt:1 object:nil];
    runLoopUntil([&] { return [r calls] == 1; });
    // This thread's loop never turns again: its message never runs.
    [[idle nextRunloop] noteInt:2 object:nil];
    threadRan = true;
    [pool drain];
  });
  worker.join();
  EXPECT_TRUE(threadRan);
  EXPECT_EQ([r calls], 1);
  EXPECT_FALSE([r ranOnMain]);
  runLoopFor(0.3);  // the main loop does not run another thread's timer
  EXPECT_EQ([idle calls], 0);
}

TEST(GrabberDeathTest, ABackgroundRaiseIsReportedInFullBeforeItEndsTheProcess) {
  // On a thread of its own the exception leaves the replay's body and ends
  // the process; the whole report, standard output included, is out by then.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string outPath = ::testing::TempDir() + "grabber_background_raise.out";
  std::remove(outPath.c_str());
  EXPECT_DEATH(
      {
        if (freopen(outPath.c_str(), "w", stdout) == nullptr) std::abort();
        [[NSAutoreleasePool alloc] init];
        Recorder *r = [[Recorder alloc] init];
        [[r inBackground] raiseNamed:@"WNTestRaise"];
        std::this_thread::sleep_for(std::chrono::seconds(60));
      },
      "WNInvocationGrabber's target raised WNTestRaise:");
  FILE *f = std::fopen(outPath.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  std::remove(outPath.c_str());
  std::vector<std::string> printed = lines(out);
  ASSERT_GE(printed.size(), 2u) << out;
  EXPECT_NE(printed[0].find("libwendrel"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 2), "\n\n") << out;  // the frames, then the empty line
}
