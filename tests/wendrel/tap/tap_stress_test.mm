// One thread posts media and other keys while another flips the flag and
// restarts the tap: every event either reaches the other applications or the
// delegate, exactly once and in order, and everything is gone at the end.
#import <AppKit/AppKit.h>
#include <gtest/gtest.h>

#import "WNWendrel.h"
#include "tap_support.h"
#include <MNSupport/KeyRecorder.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

using namespace taptest;

namespace {
std::atomic<int> gDeallocs{0};
}

@interface StressWendrel : WNWendrel
@end
@implementation StressWendrel
- (void)dealloc {
  ++gDeallocs;
  [super dealloc];
}
@end

TEST(TapStress, EveryEventPassesOrIsDeliveredExactlyOnceInOrder) {
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  gDeallocs = 0;                 // repeatable within one process
  [NSRunLoop currentRunLoop];    // the main thread's, as a Cocoa application has
  MNEventStreamSetTimeout(120);  // a loaded machine must not time the tap out
  takeReceived();
  const int baseThreads = threadCount();
  const int kMinEvents = 3000;
  const int kOperations = 400;  // flag changes and restarts

  // Keeps the sequence number (data2) of every delivered key.
  MNKeyRecorder *recorder = [[MNKeyRecorder alloc] init];
  StressWendrel *w = [[StressWendrel alloc] initWithDelegate:recorder];
  ASSERT_TRUE([w startWatchingMediaKeys]);

  std::vector<bool> isMedia;
  std::vector<int64_t> passed;
  std::atomic<bool> posting{true}, flipping{true};
  std::atomic<int> restarts{0}, flips{0};

  std::thread poster([&] {
    std::mt19937 rng(1);
    // Paced, so that events fall evenly on enabled and disabled stretches.
    for (int seq = 0; seq < kMinEvents || flipping; ++seq) {
      NSAutoreleasePool *p = [[NSAutoreleasePool alloc] init];
      bool media = rng() % 5 < 3;
      int key = media ? 16 + (int)(rng() % 5) : (int)(rng() % 16);
      isMedia.push_back(media);
      CGEventRef e = createKeyEvent(key, (seq & 1) ? 0x0b00 : 0x0a00, seq);
      MNEventStreamPost(e);
      CFRelease(e);
      for (CGEventRef got : takeReceived()) passed.push_back(MNEventGetData2(got));
      [p drain];
      if (seq % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    posting = false;
  });

  std::thread flipper([&] {
    std::mt19937 rng(2);
    for (int op = 0; op < kOperations; ++op) {
      NSAutoreleasePool *p = [[NSAutoreleasePool alloc] init];
      unsigned r = rng() % 100;
      if (r < 8) {
        [w startWatchingMediaKeys];
        ++restarts;
      } else {
        [w setShouldInterceptMediaKeyEvents:(r & 1) ? YES : NO];
        ++flips;
      }
      [p drain];
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 400));
    }
    flipping = false;
  });

  // The main thread takes the deliveries meanwhile.
  ASSERT_TRUE(pumpUntil([&] { return !posting; }, 240)) << "posting stalled";
  poster.join();
  flipper.join();
  const int kEvents = (int)isMedia.size();
  ASSERT_TRUE(
      pumpUntil([&] { return passed.size() + recorder->_data2->size() >= (size_t)kEvents; }, 60));
  pumpFor(0.2);  // nothing more may come

  std::vector<int> seen(kEvents, 0);
  for (int64_t s : passed) ++seen.at(s);
  for (int64_t s : *recorder->_data2) {
    ++seen.at(s);
    EXPECT_TRUE(isMedia[s]) << "event " << s << " is no media key but was taken";
  }
  int wrong = 0;
  for (int s = 0; s < kEvents; ++s) wrong += seen[s] != 1;
  EXPECT_EQ(0, wrong) << "events lost or doubled";
  EXPECT_TRUE(std::is_sorted(passed.begin(), passed.end()));
  EXPECT_TRUE(std::is_sorted(recorder->_data2->begin(), recorder->_data2->end()));
  EXPECT_EQ(0, recorder->_offMain.load());
  EXPECT_GT(restarts.load(), 0);
  EXPECT_GT(flips.load(), 0);
  EXPECT_GT(recorder->_data2->size(), 0u);
  EXPECT_GT(passed.size(), 0u);
  std::printf("%zu passed, %zu delivered, %d restarts, %d flag changes\n", passed.size(),
              recorder->_data2->size(), restarts.load(), flips.load());

  [w stopWatchingMediaKeys];
  [w release];
  [pool drain];
  pool = [[NSAutoreleasePool alloc] init];
  EXPECT_TRUE(pumpUntil([&] { return gDeallocs == 1; }, 60)) << "the tap object leaked";
  EXPECT_TRUE(waitUntil([&] { return threadCount() <= baseThreads; }, 60)) << "tap threads live on";
  EXPECT_EQ(0, MNEventStreamTapCount());
  [recorder release];
  [pool drain];
}
