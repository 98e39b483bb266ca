// Time per event through WNWendrel's tap, passed on and taken: the callback
// by itself (called directly, as the tap thread calls it), and the whole trip
// of a posted event through the session stream to the tap thread and back.
// Each benchmark reports the median and the 99th percentile per event; the
// system disables a tap that answers slowly, so the passed-on 99th percentile
// is the figure to watch (target: below 50 microseconds).
#import <AppKit/AppKit.h>
#include <benchmark/benchmark.h>

#import "WNWendrel.h"
#include <MNDriver/SessionEventStream.h>
#include <MNSupport/KeyRecorder.h>
#include <MNSupport/MainLoop.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Tap {
  MNKeyRecorder *delegate = [[MNKeyRecorder alloc] init];
  WNWendrel *wendrel = [[WNWendrel alloc] initWithDelegate:delegate];
  CFMachPortRef port = nullptr;

  Tap() {
    [NSRunLoop currentRunLoop];
    [wendrel startWatchingMediaKeys];
    NSArray *taps = [(NSArray *)MNEventStreamCopyTaps() autorelease];
    port = (CFMachPortRef)[taps objectAtIndex:0];
  }
  ~Tap() {
    [wendrel stopWatchingMediaKeys];
    drainDeliveries();
    [wendrel release];
    [delegate release];
  }
  void drainDeliveries() {
    for (int i = 0; i < 3; ++i) mnsupport::TurnMainLoop(0);
  }
};

CGEventRef keyEvent(int key) {
  return MNEventCreateSystemDefined(8, ((int64_t)key << 16) | 0x0a00, -1);
}

void report(benchmark::State &state, std::vector<double> &ns) {
  if (ns.empty()) return;
  std::sort(ns.begin(), ns.end());
  state.counters["median_us"] = ns[ns.size() / 2] / 1000.0;
  state.counters["p99_us"] = ns[(size_t)((double)(ns.size() - 1) * 0.99)] / 1000.0;
  state.counters["events_per_s"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

// The callback alone: pool, conversion, the rules, and for a taken key the
// queued delivery.
void callbackOnly(benchmark::State &state, int key) {
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  Tap tap;
  void *info = nullptr;
  CGEventTapCallBack callback = MNEventTapGetCallBack(tap.port, &info);
  CGEventRef event = keyEvent(key);
  std::vector<double> ns;
  ns.reserve(1 << 20);
  long n = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    CGEventRef r = callback((CGEventTapProxy)tap.port, 14, event, info);
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(r);
    ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    if (++n % 256 == 0) {
      state.PauseTiming();
      tap.drainDeliveries();  // taken keys queue up on this, the main thread
      state.ResumeTiming();
    }
  }
  CFRelease(event);
  report(state, ns);
  [pool drain];
}

// A posted event through the stream: handed to the tap thread, run through
// the callback, answered back.
void throughStream(benchmark::State &state, int key) {
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  Tap tap;
  CGEventRef event = keyEvent(key);
  std::vector<double> ns;
  ns.reserve(1 << 20);
  long n = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    MNEventStreamPost(event);
    auto t1 = Clock::now();
    ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    if (++n % 256 == 0) {
      state.PauseTiming();
      CFRelease(MNEventStreamCopyReceived());
      tap.drainDeliveries();
      state.ResumeTiming();
    }
  }
  CFRelease(MNEventStreamCopyReceived());
  CFRelease(event);
  report(state, ns);
  [pool drain];
}

void BM_CallbackPassedOn(benchmark::State &state) { callbackOnly(state, 3); }
void BM_CallbackTaken(benchmark::State &state) { callbackOnly(state, 16); }
void BM_StreamPassedOn(benchmark::State &state) { throughStream(state, 3); }
void BM_StreamTaken(benchmark::State &state) { throughStream(state, 16); }

}  // namespace

BENCHMARK(BM_CallbackPassedOn);
BENCHMARK(BM_CallbackTaken);
BENCHMARK(BM_StreamPassedOn)->UseRealTime();
BENCHMARK(BM_StreamTaken)->UseRealTime();
BENCHMARK_MAIN();
