// Helpers shared by the splash window tests: run-loop turns, test folders,
// reading back what a window shows, and a record of the progress line's path.
#pragma once
#import <AppKit/AppKit.h>
#include <MNSupport/MainLoop.h>
#include <MNSupport/TestImage.h>

#include <string>
#include <vector>

namespace vtest {

using mnsupport::Rgb;
// A fresh folder for one test's files.
std::string scratchDir();

// Turns the main run loop once (or until `seconds` pass without a source).
inline void turnRunLoop(double seconds = 0.05) { mnsupport::TurnApplicationLoop(seconds); }
// Turns it until pred() holds or `timeout` seconds pass; returns pred().
template <class Pred>
bool turnUntil(Pred pred, double timeout = 10.0) {
  NSDate *end = [NSDate dateWithTimeIntervalSinceNow:timeout];
  while (!pred()) {
    if ([end timeIntervalSinceNow] < 0) return pred();
    turnRunLoop(0.02);
  }
  return true;
}

// Pixels of an image, addressed with y counted from the top row.
class Pixels {
 public:
  explicit Pixels(NSBitmapImageRep *rep);  // retains rep
  Pixels(const Pixels &) = delete;
  Pixels &operator=(const Pixels &) = delete;
  ~Pixels();
  bool ok() const { return rep_ != nil; }
  int width() const;
  int height() const;
  Rgb at(int x, int yFromTop) const;

 private:
  NSBitmapImageRep *rep_;
};

// Draws the window and reads its content view back from the window's own
// backing store.
NSBitmapImageRep *renderWindow(NSWindow *window);
// Screenshot of the whole X screen through imagemagick's import.
NSBitmapImageRep *screenshot(const std::string &pngPath);

bool isBlue(Rgb c);
bool isWhite(Rgb c);
bool near(Rgb c, Rgb want, int tolerance = 12);

// Records what NSBezierPath is asked to do while installed.
struct PathCall {
  enum Kind { kMove, kLine, kWidth, kStroke } kind;
  double x, y;  // point, or width in x
};
void installPathRecorder();
std::vector<PathCall> &pathCalls();

// Visible windows of this process whose content view is a ProgressImageView.
std::vector<NSWindow *> visibleSplashWindows();

}  // namespace vtest
