// Helpers for the tap's tests: pumping the main run loop, reading the log,
// counting threads, making key events.
#pragma once
#import <Foundation/Foundation.h>
#include <MNDriver/SessionEventStream.h>
#include <MNSupport/MainLoop.h>

#include <functional>
#include <string>
#include <vector>

namespace taptest {

// Runs the main thread's run loop until pred holds or the time is up.
inline bool pumpUntil(const std::function<bool()> &pred, double seconds = 30.0) {
  return mnsupport::PumpMainLoopUntil(pred, seconds);
}
// Runs the main thread's run loop for a while.
inline void pumpFor(double seconds) { mnsupport::PumpMainLoopFor(seconds); }
// Polls without running the main run loop.
bool waitUntil(const std::function<bool()> &pred, double seconds = 30.0);

// Every NSLog line from now on is kept (and still printed).
void captureLog();
std::vector<std::string> logLines();
void clearLog();
bool logContains(const std::string &needle);

// Threads of this process, as the kernel counts them.
int threadCount();

// data1 of an auxiliary control button event: key code and key state.
inline int64_t keyData1(int key, int low16) { return ((int64_t)key << 16) | (low16 & 0xFFFF); }
// A media-key event (subtype 8) as the keyboard sends it.
CGEventRef createKeyEvent(int key, int low16, int64_t data2 = -1, int16_t subtype = 8);

// What reached the other applications since the last call.
std::vector<CGEventRef> takeReceived();  // the events stay alive in the autorelease pool

}  // namespace taptest
