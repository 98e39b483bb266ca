#import "support.h"

#include <objc/runtime.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace vtest {

std::string scratchDir() {
  const char *base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vaskel-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

Pixels::Pixels(NSBitmapImageRep *rep) : rep_([rep retain]) {
  if (rep_ != nil && ([rep_ bitsPerSample] != 8 || [rep_ isPlanar])) {
    [rep_ release];
    rep_ = nil;
  }
}
Pixels::~Pixels() { [rep_ release]; }
int Pixels::width() const { return (int)[rep_ pixelsWide]; }
int Pixels::height() const { return (int)[rep_ pixelsHigh]; }

Rgb Pixels::at(int x, int yFromTop) const {
  const unsigned char *row = [rep_ bitmapData] + yFromTop * [rep_ bytesPerRow];
  int spp = (int)[rep_ samplesPerPixel];
  const unsigned char *p = row + x * spp;
  bool alphaFirst = [rep_ hasAlpha] && ([rep_ bitmapFormat] & NSAlphaFirstBitmapFormat);
  if (alphaFirst) ++p;
  if (spp < 3) return Rgb{p[0], p[0], p[0]};
  return Rgb{p[0], p[1], p[2]};
}

NSBitmapImageRep *renderWindow(NSWindow *window) {
  NSView *view = [window contentView];
  [window display];
  [view lockFocus];
  NSBitmapImageRep *rep = [[NSBitmapImageRep alloc] initWithFocusedViewRect:[view bounds]];
  [view unlockFocus];
  return [rep autorelease];
}

NSBitmapImageRep *screenshot(const std::string &pngPath) {
  // Debian's imagemagick, not whatever else may be first on PATH.
  std::string cmd = "/usr/bin/import -window root '" + pngPath + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return nil;
  NSData *data = [NSData dataWithContentsOfFile:[NSString stringWithUTF8String:pngPath.c_str()]];
  if (data == nil) return nil;
  return [NSBitmapImageRep imageRepWithData:data];
}

bool isBlue(Rgb c) { return c.r < 40 && c.g < 40 && c.b > 215; }
bool isWhite(Rgb c) { return c.r > 215 && c.g > 215 && c.b > 215; }
bool near(Rgb c, Rgb want, int t) {
  return std::abs(c.r - want.r) <= t && std::abs(c.g - want.g) <= t && std::abs(c.b - want.b) <= t;
}

// --- path recorder: the real methods run, and each call is noted first.
namespace {
std::vector<PathCall> gCalls;
IMP gMove, gLine, gWidth, gStroke, gInit, gViewDraw, gImageDraw;
// Only what ProgressImageView's own drawRect: asks counts, not what the
// image view's drawing or AppKit's other drawing does with paths.
int gInView, gInImageView, gInternal;
// Calls that the path makes itself (its init sets the default width, stroke
// copies the path for the context) are not the view's either.
bool recording() { return gInView > 0 && gInImageView == 0 && gInternal == 0; }

void recViewDraw(id self, SEL sel, NSRect r) {
  ++gInView;
  ((void (*)(id, SEL, NSRect))gViewDraw)(self, sel, r);
  --gInView;
}
void recImageDraw(id self, SEL sel, NSRect r) {
  ++gInImageView;
  ((void (*)(id, SEL, NSRect))gImageDraw)(self, sel, r);
  --gInImageView;
}

void recMove(id self, SEL sel, NSPoint p) {
  if (recording()) gCalls.push_back({PathCall::kMove, p.x, p.y});
  ((void (*)(id, SEL, NSPoint))gMove)(self, sel, p);
}
void recLine(id self, SEL sel, NSPoint p) {
  if (recording()) gCalls.push_back({PathCall::kLine, p.x, p.y});
  ((void (*)(id, SEL, NSPoint))gLine)(self, sel, p);
}
void recWidth(id self, SEL sel, CGFloat w) {
  if (recording()) gCalls.push_back({PathCall::kWidth, w, 0});
  ((void (*)(id, SEL, CGFloat))gWidth)(self, sel, w);
}
void recStroke(id self, SEL sel) {
  if (recording()) gCalls.push_back({PathCall::kStroke, 0, 0});
  ++gInternal;
  ((void (*)(id, SEL))gStroke)(self, sel);
  --gInternal;
}
id recInit(id self, SEL sel) {
  ++gInternal;
  id r = ((id(*)(id, SEL))gInit)(self, sel);
  --gInternal;
  return r;
}
IMP swap(Class cls, SEL sel, IMP with) {
  Method m = class_getInstanceMethod(cls, sel);
  return method_setImplementation(m, with);
}
}  // namespace

void installPathRecorder() {
  if (gMove != nullptr) return;
  // The class that bezierPath really hands out, in case it is a subclass.
  Class cls = [[NSBezierPath bezierPath] class];
  gMove = swap(cls, @selector(moveToPoint:), (IMP)recMove);
  gLine = swap(cls, @selector(lineToPoint:), (IMP)recLine);
  gWidth = swap(cls, @selector(setLineWidth:), (IMP)recWidth);
  gStroke = swap(cls, @selector(stroke), (IMP)recStroke);
  gInit = swap(cls, @selector(init), (IMP)recInit);
  gViewDraw = swap(objc_getClass("ProgressImageView"), @selector(drawRect:), (IMP)recViewDraw);
  gImageDraw = swap([NSImageView class], @selector(drawRect:), (IMP)recImageDraw);
}
std::vector<PathCall> &pathCalls() { return gCalls; }

std::vector<NSWindow *> visibleSplashWindows() {
  // The window list retains the windows: keep it out of the caller's pool,
  // or no window would be freed before that pool drains.
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  std::vector<NSWindow *> found;
  Class view = objc_getClass("ProgressImageView");
  for (NSWindow *w in [NSApp windows])
    if ([w isVisible] && view != Nil && [[w contentView] isKindOfClass:view]) found.push_back(w);
  [pool drain];
  return found;
}

}  // namespace vtest
