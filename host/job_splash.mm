// Main job of libvaskel: shows a splash window with a generated image and a
// caption, moves its progress line, hides it and turns the main run loop until
// it has left the screen. Needs an X display (scripts/build.sh provides one).
#import <AppKit/AppKit.h>
#include "application.h"
#include "jobs.h"
#include <MNSupport/MainLoop.h>
#include <MNSupport/TestImage.h>

#include <dlfcn.h>
#include <objc/runtime.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// What the host knows of the view class without linking the library.
@protocol MNSplashProgress
- (double)progress;
@end

namespace {

using SplashWindow = void *;
using VaskelFn = SplashWindow (*)(const char *, const char *);
using SetProgressFn = void (*)(SplashWindow, double);
using HideSplashFn = void (*)(SplashWindow);

// Splash windows on screen, found through the application's window list
// (the handle is the caller's no more once hideSplash has it).
int splashWindowsOnScreen() {
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  Class view = objc_getClass("ProgressImageView");
  int n = 0;
  for (NSWindow *w in [NSApp windows])
    n += [w isVisible] && view != Nil && [[w contentView] isKindOfClass:view];
  [pool drain];
  return n;
}

int run(const std::string &libdir) {
  if (getenv("DISPLAY") == nullptr) {
    std::printf("no X display (DISPLAY is unset)\n");
    return 1;
  }
  // As the managed application does before it shows its splash.
  mnapp::startApplication();
  std::string file = libdir + "/libvaskel.so";
  void *lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::printf("dlopen %s: %s\n", file.c_str(), dlerror());
    return 1;
  }
  auto vaskel = (VaskelFn)dlsym(lib, "vaskel");
  auto setProgress = (SetProgressFn)dlsym(lib, "setProgress");
  auto hideSplash = (HideSplashFn)dlsym(lib, "hideSplash");
  if (vaskel == nullptr || setProgress == nullptr || hideSplash == nullptr) {
    std::printf("libvaskel lacks vaskel, setProgress or hideSplash\n");
    return 1;
  }
  bool registered = objc_getClass("ProgressImageView") != Nil;
  std::printf("loaded %s; class ProgressImageView %s\n", file.c_str(),
              registered ? "registered" : "MISSING");
  if (!registered) return 1;

  char dir[] = "/tmp/mnhost-splash-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    std::printf("no scratch folder\n");
    return 1;
  }
  NSString *image = [NSString stringWithFormat:@"%s/splash.png", dir];
  // A 480x270 splash picture: a dark blue-grey field with a lighter top half.
  if (!mnsupport::WritePng([image UTF8String], 480, 270, { 70, 90, 120 }, {30, 40, 60})) {
    std::printf("could not write %s\n", [image UTF8String]);
    return 1;
  }

  int failures = 0;
  SplashWindow missing = vaskel((std::string(dir) + "/none.png").c_str(), "never shown");
  std::printf("vaskel with a missing image: %s\n",
              missing == nullptr ? "null" : "a window (WRONG)");
  failures += missing != nullptr;

  SplashWindow splash = vaskel([image UTF8String], "Starting the media library\xE2\x80\xA6");
  if (splash == nullptr) {
    std::printf("vaskel returned null for %s\n", [image UTF8String]);
    unlink([image UTF8String]);
    rmdir(dir);
    return 1;
  }
  NSWindow *window = (NSWindow *)splash;
  NSRect frame = [window frame];
  NSRect screen = [[NSScreen mainScreen] frame];
  std::printf("shown: %gx%g at (%g, %g) on a %gx%g screen, %s\n", frame.size.width,
              frame.size.height, frame.origin.x, frame.origin.y, screen.size.width,
              screen.size.height, [window isVisible] ? "visible" : "NOT visible");
  failures += ![window isVisible];

  id<MNSplashProgress> view = (id<MNSplashProgress>)[window contentView];
  for (double percent : {10.0, 35.0, 60.0, 100.0}) {
    setProgress(splash, percent);
    mnsupport::TurnApplicationLoop(0.05);
    double shown = [view progress];
    std::printf("progress %g -> view holds %g\n", percent, shown);
    failures += shown != percent;
  }

  hideSplash(splash);  // the handle is not ours any more
  int right_after = splashWindowsOnScreen();
  std::printf("hideSplash returned; splash windows on screen: %d\n", right_after);
  failures += right_after != 1;
  for (int i = 0; i < 200 && splashWindowsOnScreen() != 0; ++i)
    mnsupport::TurnApplicationLoop(0.02);
  int after = splashWindowsOnScreen();
  std::printf("after the main run loop turned: %d\n", after);
  failures += after != 0;

  unlink([image UTF8String]);
  rmdir(dir);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int job_splash(const std::string &libdir) {
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  int rc = run(libdir);
  [pool drain];
  return rc;
}
