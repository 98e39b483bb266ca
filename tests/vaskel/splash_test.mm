// The three exported functions, loaded by file name and bound by symbol name
// as the managed application does. The window's parts are reached through the
// handle (an NSWindow), and the view class by name.
#import "ProgressImageView.h"  // declarations only; the class is found by name
#import "support.h"
#include "splash_layout.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <objc/runtime.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>

namespace {

using SplashWindow = void *;
using VaskelFn = SplashWindow (*)(const char *, const char *);
using SetProgressFn = void (*)(SplashWindow, double);
using HideSplashFn = void (*)(SplashWindow);

const vtest::Rgb kTop{200, 60, 30};
const vtest::Rgb kBottom{30, 120, 60};

// Windows whose content view is a ProgressImageView, noted as they are freed.
// Only the main thread may touch these; a window freed elsewhere is a fault
// of its own and counted as such.
std::set<void *> gFreedSplashWindows;
std::atomic<int> gFreedOffMainThread{0};
IMP gWindowDealloc;
void countingDealloc(id self, SEL sel) {
  Class view = objc_getClass("ProgressImageView");
  if (view != Nil && [[self contentView] isKindOfClass:view]) {
    if ([NSThread isMainThread])
      gFreedSplashWindows.insert(self);
    else
      ++gFreedOffMainThread;
  }
  ((void (*)(id, SEL))gWindowDealloc)(self, sel);
}

// Views freed on the main thread: the window's parts must go with it.
std::set<void *> gFreedViews;
IMP gViewDealloc;
void countingViewDealloc(id self, SEL sel) {
  if ([NSThread isMainThread]) gFreedViews.insert(self);
  ((void (*)(id, SEL))gViewDealloc)(self, sel);
}

// Images freed on the main thread.
std::set<void *> gFreedImages;
IMP gImageDealloc;
void countingImageDealloc(id self, SEL sel) {
  if ([NSThread isMainThread]) gFreedImages.insert(self);
  ((void (*)(id, SEL))gImageDealloc)(self, sel);
}

// When set, a splash window's release on a thread other than the main one
// waits until the main thread has run the queued order-out and dropped the
// request's reference: the order in which a hide from another thread may
// well run, made certain.
std::atomic<bool> gHoldReleaseOffMain{false};
IMP gWindowRelease;
void holdingRelease(id self, SEL sel) {
  Class view = objc_getClass("ProgressImageView");
  if (gHoldReleaseOffMain && ![NSThread isMainThread] && view != Nil &&
      [[self contentView] isKindOfClass:view]) {
    NSDate *end = [NSDate dateWithTimeIntervalSinceNow:10];
    while ([self retainCount] > 1 && [end timeIntervalSinceNow] > 0) usleep(1000);
  }
  ((void (*)(id, SEL))gWindowRelease)(self, sel);
}

class SplashTest : public testing::Test {
 protected:
  // Runs for the derived suite as well: bind and hook only once.
  static void SetUpTestSuite() {
    if (dir_ == nullptr) dir_ = new std::string(vtest::scratchDir());
    if (lib_ != nullptr) return;
    lib_ = dlopen(VASKEL_LIBDIR "/libvaskel.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    vaskel_ = (VaskelFn)dlsym(lib_, "vaskel");
    setProgress_ = (SetProgressFn)dlsym(lib_, "setProgress");
    hideSplash_ = (HideSplashFn)dlsym(lib_, "hideSplash");
    Method m = class_getInstanceMethod([NSWindow class], @selector(dealloc));
    gWindowDealloc = method_setImplementation(m, (IMP)countingDealloc);
    gViewDealloc = method_setImplementation(
        class_getInstanceMethod([NSView class], @selector(dealloc)), (IMP)countingViewDealloc);
    gImageDealloc = method_setImplementation(
        class_getInstanceMethod([NSImage class], @selector(dealloc)), (IMP)countingImageDealloc);
    // NSWindow inherits release: give it an override of its own rather than
    // changing every object's.
    gWindowRelease = class_getMethodImplementation([NSWindow class], @selector(release));
    if (!class_addMethod(
            [NSWindow class], @selector(release), (IMP)holdingRelease,
            method_getTypeEncoding(class_getInstanceMethod([NSObject class], @selector(release)))))
      gWindowRelease = method_setImplementation(
          class_getInstanceMethod([NSWindow class], @selector(release)), (IMP)holdingRelease);
  }
  // The test images go with each suite; the windows that showed them are gone.
  static void TearDownTestSuite() {
    if (dir_ != nullptr && !dir_->empty()) std::filesystem::remove_all(*dir_);
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    pool_ = [[NSAutoreleasePool alloc] init];
    ASSERT_NE(vaskel_, nullptr);
    ASSERT_NE(setProgress_, nullptr);
    ASSERT_NE(hideSplash_, nullptr);
    ASSERT_FALSE(dir_->empty());
    NSRect screen = [[NSScreen mainScreen] frame];
    ASSERT_EQ(screen.size.width, 1440) << "the tests expect a 1440x900 screen";
    ASSERT_EQ(screen.size.height, 900);
  }

  void TearDown() override {
    for (SplashWindow w : open_) hideSplash_(w);
    open_.clear();
    vtest::turnUntil([] { return vtest::visibleSplashWindows().empty(); });
    [pool_ drain];
  }

  std::string image(int w, int h) {
    std::string path = *dir_ + "/splash-" + std::to_string(w) + "x" + std::to_string(h) + ".png";
    if (access(path.c_str(), R_OK) != 0)
      EXPECT_TRUE(mnsupport::WritePng(path, w, h, kTop, kBottom));
    return path;
  }
  // A shown splash window that TearDown hides unless the test does.
  NSWindow *show(const std::string &path, const char *caption) {
    SplashWindow w = vaskel_(path.c_str(), caption);
    if (w != nullptr) open_.push_back(w);
    return (NSWindow *)w;
  }
  void hide(NSWindow *w) {
    open_.erase(std::remove(open_.begin(), open_.end(), (SplashWindow)w), open_.end());
    hideSplash_(w);
  }
  static NSTextView *captionOf(NSWindow *w) {
    NSArray *subviews = [[w contentView] subviews];
    return [subviews count] == 1 ? (NSTextView *)[subviews objectAtIndex:0] : nil;
  }

  static void *lib_;
  static VaskelFn vaskel_;
  static SetProgressFn setProgress_;
  static HideSplashFn hideSplash_;
  static std::string *dir_;
  std::vector<SplashWindow> open_;
  NSAutoreleasePool *pool_ = nil;
};
void *SplashTest::lib_;
VaskelFn SplashTest::vaskel_;
SetProgressFn SplashTest::setProgress_;
HideSplashFn SplashTest::hideSplash_;
std::string *SplashTest::dir_;

TEST_F(SplashTest, ContentRectIsCentredOnTheMainScreen) {
  const struct {
    int w, h;
    double x, y;
  } cases[] = {
      {400, 300, 520, 300},
      {401, 301, 519.5, 299.5},  // half points kept
      {1600, 1000, -80, -50},    // overhangs evenly
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    NSWindow *w = show(image(c.w, c.h), "centred");
    ASSERT_NE(w, nil);
    vtest::turnRunLoop();
    NSRect content = [w contentRectForFrameRect:[w frame]];
    EXPECT_EQ(content.origin.x, c.x);
    EXPECT_EQ(content.origin.y, c.y);
    EXPECT_EQ(content.size.width, c.w);
    EXPECT_EQ(content.size.height, c.h);
    EXPECT_TRUE(NSEqualSizes([[w contentView] frame].size, NSMakeSize(c.w, c.h)));
  }
}

TEST_F(SplashTest, WindowHoldsViewImageAndCaption) {
  NSWindow *w = show(image(600, 400), "Starting up");
  ASSERT_NE(w, nil);
  EXPECT_EQ([w styleMask], (NSUInteger)NSBorderlessWindowMask);
  EXPECT_EQ([w backingType], NSBackingStoreBuffered);
  EXPECT_EQ([w level], NSFloatingWindowLevel);
  EXPECT_EQ([[w backgroundColor] alphaComponent], 0.0);
  EXPECT_TRUE([w isVisible]);
  EXPECT_EQ([[w screen] frame].size.width, 1440);  // made on the main screen
  EXPECT_FALSE([w isKeyWindow]);
  EXPECT_FALSE([w isMainWindow]);

  ProgressImageView *view = (ProgressImageView *)[w contentView];
  ASSERT_TRUE([view isKindOfClass:objc_getClass("ProgressImageView")]);
  EXPECT_EQ([view progress], 0.0);
  EXPECT_TRUE(NSEqualSizes([[view image] size], NSMakeSize(600, 400)));

  NSTextView *caption = captionOf(w);
  ASSERT_NE(caption, nil);
  ASSERT_TRUE([caption isKindOfClass:[NSTextView class]]);
  EXPECT_TRUE(NSEqualRects([caption frame], NSMakeRect(0, 0, 600, 120)));
  EXPECT_TRUE([[caption string] isEqualToString:@"Starting up"]);
  EXPECT_EQ([caption alignment], NSCenterTextAlignment);
  EXPECT_FALSE([caption drawsBackground]);
  NSColor *color = [[caption textColor] colorUsingColorSpaceName:NSCalibratedRGBColorSpace];
  EXPECT_EQ([color redComponent], 1.0);
  EXPECT_EQ([color greenComponent], 1.0);
  EXPECT_EQ([color blueComponent], 1.0);
  EXPECT_EQ([color alphaComponent], 1.0);

  NSFont *font = [caption font];
  EXPECT_EQ([font pointSize], 18.0);
  // The font whose full name is "Arial Italic" where one is installed, else
  // the system font turned italic where it has an italic form.
  NSFont *expected = [NSFont fontWithName:@"Arial Italic" size:18.0];
  if (expected == nil)
    expected = [[NSFontManager sharedFontManager] convertFont:[NSFont systemFontOfSize:18.0]
                                                  toHaveTrait:NSItalicFontMask];
  EXPECT_STREQ([[font fontName] UTF8String], [[expected fontName] UTF8String]);
}

// With a font whose full name is "Arial Italic" installed (the suite does so
// for a run of its own and says so in VASKEL_ARIAL_INSTALLED), the caption
// takes it, not the fallback.
TEST_F(SplashTest, CaptionTakesArialItalicByItsFullName) {
  if (getenv("VASKEL_ARIAL_INSTALLED") == nullptr)
    GTEST_SKIP() << "no Arial Italic installed for this run";
  NSWindow *w = show(image(400, 300), "Arial");
  ASSERT_NE(w, nil);
  NSFont *font = [captionOf(w) font];
  EXPECT_STREQ([[font fontName] UTF8String], "Arial-ItalicMT");
  EXPECT_EQ([font pointSize], 18.0);
}

// The inset the caption view ended with, against the rule applied to the
// height its own layout manager reports for the text it holds.
void expectCentredInset(NSTextView *caption) {
  NSLayoutManager *layout = [caption layoutManager];
  ASSERT_NE(layout, nil);
  [layout glyphRangeForTextContainer:[caption textContainer]];
  double used = [layout usedRectForTextContainer:[caption textContainer]].size.height;
  NSSize inset = [caption textContainerInset];
  EXPECT_EQ(inset.width, 60.0);
  EXPECT_EQ(inset.height, splash::captionVerticalInset(used)) << "used height " << used;
}

TEST_F(SplashTest, CaptionIsCentredInItsBand) {
  NSString *many = @"";
  for (int i = 0; i < 40; ++i) many = [many stringByAppendingString:@"a long caption that wraps "];
  const struct {
    const char *name;
    const char *caption;
    bool negative;
  } cases[] = {
      {"one line", "Loading", false},
      {"empty", "", false},
      {"wraps past the band", [many UTF8String], true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    NSWindow *w = show(image(400, 300), c.caption);
    ASSERT_NE(w, nil);
    NSTextView *caption = captionOf(w);
    ASSERT_NE(caption, nil);
    EXPECT_EQ([[caption string] length],
              strlen(c.caption) == 0 ? 0u : [[NSString stringWithUTF8String:c.caption] length]);
    expectCentredInset(caption);
    if (c.negative) EXPECT_LT([caption textContainerInset].height, 0.0);
  }
}

TEST_F(SplashTest, CaptionThatIsNoTextLeavesTheBandEmpty) {
  const char notUtf8[] = {'\xff', '\xfe', 'a', '\0'};
  const char *captions[] = {nullptr, notUtf8};
  for (const char *text : captions) {
    NSWindow *w = show(image(400, 300), text);
    ASSERT_NE(w, nil);
    EXPECT_TRUE([w isVisible]);
    NSTextView *caption = captionOf(w);
    ASSERT_NE(caption, nil);
    EXPECT_EQ([[caption string] length], 0u);
    expectCentredInset(caption);
  }
}

TEST_F(SplashTest, ImageThatDoesNotLoadGivesNullAndNoWindow) {
  std::string notImage = *dir_ + "/not-an-image.png";
  FILE *f = fopen(notImage.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("this is plain text, not a picture\n", f);
  fclose(f);
  const char badUtf8[] = {'/', 't', 'm', 'p', '/', '\xff', '.', 'p', 'n', 'g', '\0'};
  const std::string paths[] = {*dir_ + "/no-such-file.png", notImage, badUtf8, *dir_};
  NSUInteger before = [[NSApp windows] count];
  for (const std::string &p : paths) {
    EXPECT_EQ(vaskel_(p.c_str(), "never shown"), nullptr) << p;
  }
  EXPECT_EQ(vaskel_(nullptr, "never shown"), nullptr);
  vtest::turnRunLoop();
  EXPECT_TRUE(vtest::visibleSplashWindows().empty());
  EXPECT_EQ([[NSApp windows] count], before);
}

TEST_F(SplashTest, NullHandleIsIgnored) {
  setProgress_(nullptr, 50.0);
  hideSplash_(nullptr);
  vtest::turnRunLoop();
  SUCCEED();
}

TEST_F(SplashTest, SeveralWindowsAtOnce) {
  NSWindow *a = show(image(400, 300), "a");
  NSWindow *b = show(image(401, 301), "b");
  ASSERT_NE(a, nil);
  ASSERT_NE(b, nil);
  EXPECT_NE(a, b);
  setProgress_(a, 30);
  EXPECT_EQ([(ProgressImageView *)[a contentView] progress], 30.0);
  EXPECT_EQ([(ProgressImageView *)[b contentView] progress], 0.0);
  EXPECT_EQ(vtest::visibleSplashWindows().size(), 2u);
}

TEST_F(SplashTest, SetProgressForwardsTheValueUnchanged) {
  NSWindow *w = show(image(400, 300), "values");
  ASSERT_NE(w, nil);
  ProgressImageView *view = (ProgressImageView *)[w contentView];
  const double values[] = {50, 150, -5, 57, 100, 0};
  for (double p : values) {
    setProgress_(w, p);
    EXPECT_EQ([view progress], p);
    EXPECT_TRUE([view needsDisplay]);
  }
  setProgress_(w, -0.0);
  EXPECT_TRUE(std::signbit([view progress]));
  setProgress_(w, NAN);
  EXPECT_TRUE(std::isnan([view progress]));
}

// --- what the window shows, read back from its own backing store

class SplashPixelsTest : public SplashTest {
 protected:
  // Columns of the bottom row (y counted from the top: the last row) that are blue.
  static int blueRunInBottomRow(const vtest::Pixels &px) {
    int y = px.height() - 1, run = 0;
    while (run < px.width() && vtest::isBlue(px.at(run, y))) ++run;
    return run;
  }
  static bool anyBlueInRow(const vtest::Pixels &px, int y) {
    for (int x = 0; x < px.width(); ++x)
      if (vtest::isBlue(px.at(x, y))) return true;
    return false;
  }
};

TEST_F(SplashPixelsTest, ImageAndCaptionWithoutLineAtFirst) {
  NSWindow *w = show(image(600, 400), "Loading the library");
  ASSERT_NE(w, nil);
  vtest::Pixels px(vtest::renderWindow(w));
  ASSERT_TRUE(px.ok());
  ASSERT_EQ(px.width(), 600);
  ASSERT_EQ(px.height(), 400);
  EXPECT_TRUE(vtest::near(px.at(10, 10), kTop));
  EXPECT_TRUE(vtest::near(px.at(590, 190), kTop));
  EXPECT_TRUE(vtest::near(px.at(10, 210), kBottom));
  EXPECT_TRUE(vtest::near(px.at(590, 395), kBottom));  // no background under the caption

  int whiteInBand = 0, whiteAbove = 0;
  int left = 600, right = -1, top = 400, bottom = -1;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 600; ++x)
      if (vtest::isWhite(px.at(x, y))) {
        if (y < 400 - 120) {
          ++whiteAbove;
          continue;
        }
        ++whiteInBand;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  EXPECT_GT(whiteInBand, 50) << "caption text in the bottom band";
  EXPECT_EQ(whiteAbove, 0);
  // Centred both ways within the band (rows 280..399 from the top).
  EXPECT_NEAR((left + right) / 2.0, 300, 8) << left << ".." << right;
  EXPECT_NEAR((top + bottom) / 2.0, 340, 8) << top << ".." << bottom;
  // The text is centred: it stays off the band's left and right 60 points.
  for (int y = 280; y < 400; ++y)
    for (int x : {0, 30, 59, 541, 570, 599})
      EXPECT_FALSE(vtest::isWhite(px.at(x, y))) << x << "," << y;

  for (int y = 0; y < 400; ++y) ASSERT_FALSE(anyBlueInRow(px, y)) << "row " << y;
}

TEST_F(SplashPixelsTest, LineAlongTheBottomEdge) {
  NSWindow *w = show(image(600, 400), "");
  ASSERT_NE(w, nil);
  const struct {
    double progress;
    int blue;  // blue columns from the left of the bottom row
  } cases[] = {
      {50, 300}, {100, 600}, {150, 600}, {25, 150}, {0, 0}, {-0.0, 0}, {-5, 0}, {NAN, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "progress " << c.progress);
    setProgress_(w, c.progress);
    vtest::Pixels px(vtest::renderWindow(w));
    ASSERT_TRUE(px.ok());
    EXPECT_EQ(blueRunInBottomRow(px), c.blue);
    if (c.blue > 0 && c.blue < 600)
      EXPECT_TRUE(vtest::near(px.at(c.blue, 399), kBottom)) << "image right after the line";
    // Of the 2-point stroke centred on the edge only the upper point is inside.
    EXPECT_FALSE(anyBlueInRow(px, 398));
    if (c.blue == 0) EXPECT_FALSE(anyBlueInRow(px, 399));
  }
}

// A line to infinity (or to NaN on a view of no width) reaches the graphics
// state unchanged; whatever it shows, it must not spoil later drawing.
TEST_F(SplashPixelsTest, InfiniteProgressLeavesLaterDrawingIntact) {
  NSWindow *w = show(image(600, 400), "");
  ASSERT_NE(w, nil);
  setProgress_(w, INFINITY);
  {
    vtest::Pixels px(vtest::renderWindow(w));
    ASSERT_TRUE(px.ok());
    EXPECT_TRUE(vtest::near(px.at(10, 10), kTop));  // cairo shows about nothing of it
  }
  setProgress_(w, 50);
  vtest::Pixels px(vtest::renderWindow(w));
  ASSERT_TRUE(px.ok());
  EXPECT_EQ(blueRunInBottomRow(px), 300);
  EXPECT_TRUE(vtest::near(px.at(10, 10), kTop));
  EXPECT_TRUE(vtest::near(px.at(590, 390), kBottom));
}

// A real screenshot of the X screen, kept in the build tree for a look.
TEST_F(SplashPixelsTest, ScreenshotShowsTheWindowCentred) {
  NSWindow *w = show(image(400, 300), "Loading, please wait");
  ASSERT_NE(w, nil);
  setProgress_(w, 50);
  [w display];
  vtest::turnRunLoop(0.2);
  std::string shot = std::string(VASKEL_SHOT_DIR) + "/splash_screenshot.png";
  // The server may draw our window after another client's request on a
  // loaded machine: take shots until one shows it, then check that one.
  NSBitmapImageRep *rep = nil;
  vtest::turnUntil(
      [&] {
        rep = vtest::screenshot(shot);
        vtest::Pixels p(rep);
        return p.ok() && p.width() == 1440 && p.height() == 900 &&
               vtest::near(p.at(530, 310), kTop) && vtest::isBlue(p.at(521, 599));
      },
      30.0);
  vtest::Pixels px(rep);
  ASSERT_TRUE(px.ok()) << "no screenshot from /usr/bin/import";
  ASSERT_EQ(px.width(), 1440);
  ASSERT_EQ(px.height(), 900);
  // Content rectangle (520, 300, 400, 300) from the bottom: rows 300..599 from the top.
  EXPECT_TRUE(vtest::near(px.at(530, 310), kTop));
  EXPECT_TRUE(vtest::near(px.at(909, 440), kTop));
  EXPECT_TRUE(vtest::near(px.at(530, 460), kBottom));
  EXPECT_FALSE(vtest::near(px.at(519, 310), kTop)) << "left of the window";
  EXPECT_FALSE(vtest::near(px.at(530, 299), kTop)) << "above the window";
  EXPECT_FALSE(vtest::near(px.at(921, 310), kTop)) << "right of the window";
  int blue = 0;
  while (blue < 400 && vtest::isBlue(px.at(520 + blue, 599))) ++blue;
  EXPECT_EQ(blue, 200);
  EXPECT_FALSE(vtest::isBlue(px.at(600, 598)));
  EXPECT_FALSE(vtest::isBlue(px.at(600, 600))) << "nothing drawn below the window";
  int white = 0;
  for (int y = 480; y < 600; ++y)
    for (int x = 520; x < 920; ++x) white += vtest::isWhite(px.at(x, y));
  EXPECT_GT(white, 50) << "caption in the bottom band";
  // Nothing else is on the screen: no application icon in a corner, no
  // window of AppKit's own. The window's rectangle is rows 300..599.
  int drawn = 0, firstX = -1, firstY = -1;
  for (int y = 0; y < 900; ++y)
    for (int x = 0; x < 1440; ++x) {
      if (x >= 520 && x < 920 && y >= 300 && y < 600) continue;
      if (vtest::near(px.at(x, y), vtest::Rgb{0, 0, 0}, 0)) continue;
      if (drawn++ == 0) firstX = x, firstY = y;
    }
  EXPECT_EQ(drawn, 0) << "pixels drawn outside the splash window, the first at (" << firstX << ", "
                      << firstY << ") from the top left";
}

// --- hiding

TEST_F(SplashTest, HideOnMainThreadWaitsForTheNextTurn) {
  NSWindow *w = show(image(400, 300), "hide me");
  ASSERT_NE(w, nil);
  vtest::turnRunLoop();
  void *content, *caption, *picture;
  {
    // Out of the test's pool, which would otherwise keep the parts alive.
    NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
    content = [w contentView];
    caption = captionOf(w);
    picture = [(NSImageView *)[w contentView] image];
    [pool drain];
  }
  ASSERT_NE(caption, nullptr);
  ASSERT_NE(picture, nullptr);
  gFreedSplashWindows.clear();
  gFreedViews.clear();
  gFreedImages.clear();
  hide(w);
  // Queued, not run: still on screen, and still alive, as hideSplash returns.
  EXPECT_TRUE([w isVisible]);
  EXPECT_EQ(vtest::visibleSplashWindows().size(), 1u);
  EXPECT_EQ(gFreedSplashWindows.count(w), 0u);
  EXPECT_TRUE(vtest::turnUntil([&] { return gFreedSplashWindows.count(w) == 1; }))
      << "the window is freed once orderOut: has run";
  EXPECT_TRUE(vtest::visibleSplashWindows().empty());
  // vaskel kept no reference of its own to the window's parts.
  EXPECT_TRUE(vtest::turnUntil([&] { return gFreedViews.count(content) == 1; })) << "content view";
  EXPECT_TRUE(vtest::turnUntil([&] { return gFreedViews.count(caption) == 1; })) << "caption view";
  EXPECT_TRUE(vtest::turnUntil([&] { return gFreedImages.count(picture) == 1; })) << "image";
}

// Turns the main run loop in `mode` alone until pred() holds or 10 s pass.
template <class Pred>
bool turnInModeUntil(NSString *mode, Pred pred) {
  NSDate *end = [NSDate dateWithTimeIntervalSinceNow:10];
  while (!pred() && [end timeIntervalSinceNow] > 0) {
    NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
    [[NSRunLoop currentRunLoop] runMode:mode beforeDate:[NSDate dateWithTimeIntervalSinceNow:0.02]];
    [pool drain];
  }
  return pred();
}

// A modal panel or a tracking loop on the main thread does not hold the
// floating window up: the hide runs in the loop's common modes.
TEST_F(SplashTest, HideRunsWhileTheMainLoopIsInAModalOrTrackingMode) {
  for (NSString *mode : {NSModalPanelRunLoopMode, NSEventTrackingRunLoopMode}) {
    SCOPED_TRACE([mode UTF8String]);
    NSWindow *w = show(image(400, 300), "modal");
    ASSERT_NE(w, nil);
    vtest::turnRunLoop();
    gFreedSplashWindows.clear();
    hide(w);
    EXPECT_TRUE(turnInModeUntil(mode, [&] { return gFreedSplashWindows.count(w) == 1; }));
  }
}

}  // namespace

@interface VaskelHideFromThread : NSObject {
 @public
  HideSplashFn hide;
  SplashWindow window;
  std::atomic<bool> *done;
}
- (void)run:(id)unused;
@end
@implementation VaskelHideFromThread
- (void)run:(id)unused {
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  hide(window);
  done->store(true);
  [pool drain];
}
@end

namespace {

TEST_F(SplashTest, HideFromAnotherThread) {
  // Either order of the thread's release and the main thread's order-out;
  // the window is freed on the main thread both ways.
  gFreedOffMainThread = 0;
  for (bool orderOutFirst : {false, true}) {
    SCOPED_TRACE(orderOutFirst ? "order-out runs first" : "thread lets go first");
    gHoldReleaseOffMain = orderOutFirst;
    NSWindow *w = show(image(400, 300), "hidden elsewhere");
    ASSERT_NE(w, nil);
    vtest::turnRunLoop(0.01);
    gFreedSplashWindows.clear();
    open_.clear();  // handed to the thread
    std::atomic<bool> done{false};
    VaskelHideFromThread *job = [[VaskelHideFromThread alloc] init];
    job->hide = hideSplash_;
    job->window = w;
    job->done = &done;
    [NSThread detachNewThreadSelector:@selector(run:) toTarget:job withObject:nil];
    [job release];
    if (!orderOutFirst) {
      // The thread only queues: it returns while the main loop stands still,
      // and the window stays on screen until the loop turns.
      NSDate *end = [NSDate dateWithTimeIntervalSinceNow:20];
      while (!done.load() && [end timeIntervalSinceNow] > 0) usleep(1000);
      EXPECT_TRUE(done.load()) << "hideSplash waited for the main thread";
      EXPECT_TRUE([w isVisible]);
    }
    EXPECT_TRUE(vtest::turnUntil([&] { return done.load(); }));
    EXPECT_TRUE(vtest::turnUntil([&] { return gFreedSplashWindows.count(w) == 1; }));
    EXPECT_TRUE(vtest::visibleSplashWindows().empty());
  }
  gHoldReleaseOffMain = false;
  EXPECT_EQ(gFreedOffMainThread.load(), 0);
}

}  // namespace
