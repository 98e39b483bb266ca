// libvaskel: a borderless splash window with an image, a caption over the
// image's bottom 120 points and a progress line along its bottom edge.
//
//   SplashWindow w = vaskel("splash.png", "Loading...");  // main thread
//   setProgress(w, 40.0);                                  // main thread
//   hideSplash(w);                                         // any thread
//
// The handle is a retained NSWindow owned by the caller from vaskel until
// hideSplash, which queues orderOut: on the main thread and gives up the
// caller's reference. The window leaves the screen when the main run loop
// next turns. Null handles are accepted by setProgress and hideSplash.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void *SplashWindow;

__attribute__((visibility("default"))) SplashWindow vaskel(const char *imagePath,
                                                           const char *caption);
__attribute__((visibility("default"))) void setProgress(SplashWindow window, double percent);
__attribute__((visibility("default"))) void hideSplash(SplashWindow window);

#ifdef __cplusplus
}
#endif
