#import <Foundation/Foundation.h>
#include "tap_support.h"

#include <dirent.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace taptest {
namespace {
std::mutex gLogMutex;
std::vector<std::string> gLog;

void keepLine(NSString *message) {
  {
    std::lock_guard<std::mutex> hold(gLogMutex);
    gLog.push_back([message UTF8String]);
  }
  fprintf(stderr, "%s", [message UTF8String]);
}
}  // namespace

bool waitUntil(const std::function<bool()> &pred, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void captureLog() { _NSLog_printf_handler = keepLine; }

std::vector<std::string> logLines() {
  std::lock_guard<std::mutex> hold(gLogMutex);
  return gLog;
}

void clearLog() {
  std::lock_guard<std::mutex> hold(gLogMutex);
  gLog.clear();
}

bool logContains(const std::string &needle) {
  for (const std::string &line : logLines()) {
    if (line.find(needle) != std::string::npos) return true;
  }
  return false;
}

int threadCount() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/task")) {
    while (struct dirent *e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

CGEventRef createKeyEvent(int key, int low16, int64_t data2, int16_t subtype) {
  return MNEventCreateSystemDefined(subtype, keyData1(key, low16), data2);
}

std::vector<CGEventRef> takeReceived() {
  NSArray *all = [(NSArray *)MNEventStreamCopyReceived() autorelease];
  std::vector<CGEventRef> out;
  for (id e in all) out.push_back((CGEventRef)e);
  return out;
}

}  // namespace taptest
