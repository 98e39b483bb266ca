// ProgressImageView linked directly, as code outside the library may do.
#import "ProgressImageView.h"
#import "support.h"

#include <gtest/gtest.h>

#include <objc/runtime.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using vtest::PathCall;

// A view of the given width in a window of its own, with the path recorder on.
class ProgressViewTest : public testing::Test {
 protected:
  void SetUp() override {
    vtest::installPathRecorder();
    vtest::pathCalls().clear();
  }
  void TearDown() override {
    [window_ orderOut:nil];
    [window_ release];
    window_ = nil;
    view_ = nil;
  }
  ProgressImageView *makeView(double width, double height = 100) {
    NSRect frame = NSMakeRect(0, 0, width, height);
    window_ = [[NSWindow alloc] initWithContentRect:NSMakeRect(100, 100, width, height)
                                          styleMask:NSBorderlessWindowMask
                                            backing:NSBackingStoreBuffered
                                              defer:NO];
    [window_ setReleasedWhenClosed:NO];
    view_ = [[[ProgressImageView alloc] initWithFrame:frame] autorelease];
    [window_ setContentView:view_];
    [window_ orderFront:nil];
    return view_;
  }
  // Draws the view now and returns what it asked of NSBezierPath.
  std::vector<PathCall> draw(NSRect part = NSZeroRect) {
    vtest::pathCalls().clear();
    if (NSIsEmptyRect(part))
      [view_ display];
    else
      [view_ displayRect:part];
    return vtest::pathCalls();
  }
  NSWindow *window_ = nil;
  ProgressImageView *view_ = nil;
};

// The single segment a drawing pass strokes, checked as a whole.
void expectLine(const std::vector<PathCall> &calls, double x0, double y0, double x1, double y1) {
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].kind, PathCall::kMove);
  EXPECT_EQ(calls[0].x, x0);
  EXPECT_EQ(calls[0].y, y0);
  EXPECT_EQ(calls[1].kind, PathCall::kLine);
  EXPECT_EQ(calls[1].x, x1) << "end x";
  EXPECT_EQ(calls[1].y, y1);
  EXPECT_EQ(calls[2].kind, PathCall::kWidth);
  EXPECT_EQ(calls[2].x, 2.0);
  EXPECT_EQ(calls[3].kind, PathCall::kStroke);
}

TEST_F(ProgressViewTest, NewViewHoldsZeroAndDrawsNoLine) {
  ProgressImageView *v = makeView(600);
  EXPECT_EQ([v progress], 0.0);
  EXPECT_FALSE(std::signbit([v progress]));
  EXPECT_TRUE(draw().empty());
}

TEST_F(ProgressViewTest, ValuesAreStoredUnchanged) {
  ProgressImageView *v = makeView(600);
  const double values[] = {-5.0, 150.0, 1e-300, 57.0, INFINITY, -INFINITY};
  for (double p : values) {
    [v setProgress:p];
    EXPECT_EQ([v progress], p);
  }
  [v setProgress:-0.0];
  EXPECT_EQ([v progress], 0.0);
  EXPECT_TRUE(std::signbit([v progress]));
  [v setProgress:NAN];
  EXPECT_TRUE(std::isnan([v progress]));
}

TEST_F(ProgressViewTest, NoLineUnlessStrictlyAboveZero) {
  ProgressImageView *v = makeView(600);
  const double values[] = {0.0, -0.0, -5.0, NAN, -INFINITY};
  for (double p : values) {
    [v setProgress:p];
    EXPECT_TRUE(draw().empty()) << "progress " << p;
  }
}

TEST_F(ProgressViewTest, LineEndFollowsTheFormula) {
  const struct {
    double width, progress, endX;
  } cases[] = {
      {600, 50, 300},
      {600, 100, 600},                // exactly the right edge
      {600, 150, 900},                // beyond the edge, not shortened
      {500, 57, 285.00000000000006},  // 57 * 0.01 first, then * 500
      {600, 1e-300, 1e-300 * 0.01 * 600},
  };
  for (const auto &c : cases) {
    ProgressImageView *v = makeView(c.width);
    [v setProgress:c.progress];
    SCOPED_TRACE(testing::Message() << c.progress << "% of " << c.width);
    expectLine(draw(), 0, 0, c.endX, 0);
    TearDown();
  }
}

TEST_F(ProgressViewTest, ShareIsTakenOfOriginPlusWidth) {
  ProgressImageView *v = makeView(100);
  [v setBoundsOrigin:NSMakePoint(10, 0)];
  [v setProgress:50];
  expectLine(draw(), 10, 0, 55, 0);  // not 60
}

TEST_F(ProgressViewTest, LineFollowsTheBottomOfMovedBounds) {
  ProgressImageView *v = makeView(200);
  [v setBoundsOrigin:NSMakePoint(0, 7)];
  [v setProgress:25];
  expectLine(draw(), 0, 7, 50, 7);
}

TEST_F(ProgressViewTest, PartialRedrawBuildsTheWholeLine) {
  ProgressImageView *v = makeView(600);
  [v setProgress:50];
  draw();
  expectLine(draw(NSMakeRect(400, 40, 50, 50)), 0, 0, 300, 0);
}

TEST_F(ProgressViewTest, EverySetMarksTheViewAgain) {
  ProgressImageView *v = makeView(600);
  [v setProgress:40];
  EXPECT_TRUE([v needsDisplay]);
  draw();
  ASSERT_FALSE([v needsDisplay]);
  [v setProgress:40];  // the same value again
  EXPECT_TRUE([v needsDisplay]);
  draw();
  [v setProgress:NAN];  // values that draw nothing still ask for a redraw
  EXPECT_TRUE([v needsDisplay]);
}

TEST_F(ProgressViewTest, InitWithFrameKeepsTheFrame) {
  ProgressImageView *v = [[ProgressImageView alloc] initWithFrame:NSMakeRect(3, 4, 120, 80)];
  EXPECT_TRUE(NSEqualRects([v frame], NSMakeRect(3, 4, 120, 80)));
  EXPECT_TRUE(NSEqualRects([v bounds], NSMakeRect(0, 0, 120, 80)));
  EXPECT_FALSE([v isFlipped]);
  EXPECT_EQ([v progress], 0.0);
  EXPECT_TRUE([v isKindOfClass:[NSImageView class]]);
  [v release];
}

// What code outside sees of the class through the run time: exactly its four
// methods (no teardown, archiving or flipping of its own) and the double.
// The traditional ABI keeps no property list, so the property is not seen.
TEST(ProgressImageViewClass, MethodsAndIvarAsDeclared) {
  Class cls = objc_getClass("ProgressImageView");
  ASSERT_NE(cls, Nil);
  EXPECT_EQ(class_getSuperclass(cls), [NSImageView class]);

  unsigned count = 0;
  Method *methods = class_copyMethodList(cls, &count);
  std::vector<std::string> names;
  for (unsigned i = 0; i < count; ++i) names.push_back(sel_getName(method_getName(methods[i])));
  free(methods);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"drawRect:", "initWithFrame:", "progress", "setProgress:"}));

  Ivar ivar = class_getInstanceVariable(cls, "_progress");
  ASSERT_NE(ivar, nullptr);
  EXPECT_STREQ(ivar_getTypeEncoding(ivar), "d");
}

}  // namespace
