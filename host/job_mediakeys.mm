// The media-key tap as the managed application meets it: libwendrel is loaded
// by file name, WNWendrel is found by name through the run time, a delegate
// object receives the keys. The session event stream's driver (in the platform
// layer that libwendrel brings along) plays the keyboard and the other
// applications.
#import <Foundation/Foundation.h>
#import <AppKit/AppKit.h>
#include "jobs.h"
#include <MNSupport/KeyRecorder.h>
#include <MNSupport/MainLoop.h>

#include <dlfcn.h>
#include <objc/runtime.h>

#include <cstdint>
#include <cstdio>
#include <vector>

// What the application sends to WNWendrel; the class itself is found by name.
@protocol HostWendrelMessages
- (id)initWithDelegate:(id)delegate;
- (BOOL)startWatchingMediaKeys;
- (void)stopWatchingMediaKeys;
- (BOOL)shouldInterceptMediaKeyEvents;
- (void)setShouldInterceptMediaKeyEvents:(BOOL)flag;
- (void)release;
@end

// The platform's opaque types under their own names, so that each driver
// pointer has its function's exact type.
typedef struct __CGEvent *EventRef;
typedef const struct __CFArray *ArrayRef;

namespace {

// The driver's entry points, by symbol name.
struct Driver {
  EventRef (*createSystemDefined)(int16_t subtype, int64_t data1, int64_t data2);
  int64_t (*data1)(EventRef event);
  void (*post)(EventRef event);
  ArrayRef (*copyReceived)(void);
  void (*release)(const void *cf);
  void (*failNextTapCreation)(void);
  void (*setTimeout)(double seconds);
};

template <typename F>
bool find(void *lib, const char *name, F *out) {
  *out = reinterpret_cast<F>(dlsym(lib, name));
  if (!*out) std::printf("missing symbol %s\n", name);
  return *out != nullptr;
}

const char *keyName(int key) {
  switch (key) {
    case 16:
      return "play";
    case 17:
      return "next";
    case 18:
      return "previous";
    case 19:
      return "fast";
    case 20:
      return "rewind";
    default:
      return "other";
  }
}

int64_t keyData1(int key, bool down) { return ((int64_t)key << 16) | (down ? 0x0a00 : 0x0b00); }

}  // namespace

int job_mediakeys(const std::string &libdir) {
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  int failures = 0;
  auto check = [&](bool ok, const char *what) {
    std::printf("  %s: %s\n", ok ? "ok" : "FAILED", what);
    failures += !ok;
  };

  std::string path = libdir + "/libwendrel.so";
  void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::printf("cannot load %s: %s\n", path.c_str(), dlerror());
    [pool drain];
    return 1;
  }
  std::printf("loaded %s\n", path.c_str());

  Driver d;
  bool found = find(lib, "MNEventCreateSystemDefined", &d.createSystemDefined) &
               find(lib, "MNEventGetData1", &d.data1) & find(lib, "MNEventStreamPost", &d.post) &
               find(lib, "MNEventStreamCopyReceived", &d.copyReceived) &
               find(lib, "CFRelease", &d.release) &
               find(lib, "MNEventStreamFailNextTapCreation", &d.failNextTapCreation) &
               find(lib, "MNEventStreamSetTimeout", &d.setTimeout);
  Class wendrelClass = objc_lookUpClass("WNWendrel");
  if (!found || !wendrelClass) {
    std::printf("WNWendrel %s\n", wendrelClass ? "found" : "not found");
    [pool drain];
    return 1;
  }
  std::printf("found class WNWendrel\n");
  // The first keys reach the tap before its thread serves it; on a loaded
  // machine that can take longer than the stream's one second, which would
  // time the tap out and pass the keys on.
  d.setTimeout(30);

  // A Cocoa application's main thread always has its run loop.
  [NSRunLoop currentRunLoop];
  // The application's delegate.
  MNKeyRecorder *delegate = [[MNKeyRecorder alloc] init];
  [delegate setOnDelivery:[](id, NSEvent *event) {
    int key = (int)(([event data1] & 0xFFFF0000) >> 16);
    std::printf("  delegate: %s %s on the %s thread\n", keyName(key),
                ([event data1] & 0xFF00) == 0x0a00 ? "down" : "up",
                [NSThread isMainThread] ? "main" : "WRONG");
  }];
  id<HostWendrelMessages> keys =
      [(id<HostWendrelMessages>)[wendrelClass alloc] initWithDelegate:delegate];
  BOOL started = [keys startWatchingMediaKeys];
  check(started, "startWatchingMediaKeys answers YES");
  check([keys shouldInterceptMediaKeyEvents], "interception is on after the start");

  // The keyboard: play down and up, next down and up, and a key that is not
  // a media key (volume up, code 0).
  struct Press {
    int key;
    bool down;
  };
  const Press presses[] = {{16, true}, {16, false}, {17, true}, {17, false}, {0, true}};
  int passedOn = 0;
  for (const Press &p : presses) {
    EventRef event = d.createSystemDefined(8, keyData1(p.key, p.down), -1);
    d.post(event);
    NSArray *received = [(NSArray *)d.copyReceived() autorelease];
    passedOn += (int)[received count];
    std::printf("posted %s %s: %s\n", keyName(p.key), p.down ? "down" : "up",
                [received count] ? "other applications got it" : "taken by the tap");
    d.release(event);
  }
  check(passedOn == 1, "only the non-media key reached the other applications");

  bool delivered = mnsupport::PumpMainLoopUntil([&] { return [delegate count] == 4; }, 30);
  check(delivered, "the delegate received the four media-key events");
  std::vector<int64_t> expected = {keyData1(16, true), keyData1(16, false), keyData1(17, true),
                                   keyData1(17, false)};
  check(*delegate->_data1 == expected, "in the order they were pressed");
  check(delegate->_offMain == 0, "every delivery ran on the main thread");

  // Interception off: the keys go to the other applications.
  {
    [keys setShouldInterceptMediaKeyEvents:NO];
    EventRef event = d.createSystemDefined(8, keyData1(18, true), -1);
    d.post(event);
    NSArray *received = [(NSArray *)d.copyReceived() autorelease];
    check([received count] == 1, "with interception off, previous reaches the other applications");
    check(![keys shouldInterceptMediaKeyEvents], "interception reads off");
    d.release(event);
  }

  [keys stopWatchingMediaKeys];
  std::printf("stopped the tap\n");

  // A refused tap is reported by the start's answer.
  d.failNextTapCreation();
  check(![keys startWatchingMediaKeys], "a refused tap makes the start answer NO");
  check(![keys shouldInterceptMediaKeyEvents], "and leaves interception off");

  [keys stopWatchingMediaKeys];
  [keys release];
  mnsupport::PumpMainLoopFor(0.05);
  [delegate release];
  [pool drain];
  return failures == 0 ? 0 : 1;
}
