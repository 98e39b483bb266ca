// The splash window's arithmetic on its own, including the no-screen case
// that an X session cannot show.
#include "splash_layout.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct RectCase {
  double screenW, screenH, w, h;
  double x, y;
};

TEST(SplashLayout, ContentRectCentresOnScreenFrame) {
  const RectCase cases[] = {
      {1440, 900, 400, 300, 520, 300},
      {1440, 900, 401, 301, 519.5, 299.5},  // half points kept
      {1440, 900, 1600, 1000, -80, -50},    // overhangs evenly
      {0, 0, 400, 300, -200, -150},         // no main screen
  };
  for (const RectCase &c : cases) {
    NSRect r = splash::splashContentRect(NSMakeSize(c.screenW, c.screenH), NSMakeSize(c.w, c.h));
    EXPECT_EQ(r.origin.x, c.x) << c.w << "x" << c.h << " on " << c.screenW << "x" << c.screenH;
    EXPECT_EQ(r.origin.y, c.y) << c.w << "x" << c.h << " on " << c.screenW << "x" << c.screenH;
    EXPECT_EQ(r.size.width, c.w);
    EXPECT_EQ(r.size.height, c.h);
  }
}

TEST(SplashLayout, CaptionInsetTruncatesTwiceAndIsNotClamped) {
  const struct {
    double used;
    double inset;
  } cases[] = {
      {21.5, 49}, {22, 49},  {99.9, 10}, {0, 60},
      {121, 0},   {122, -1}, {151, -15}, {120.9, 0},  // trunc first: 120, not 121
      {-3.7, 61},                                     // toward zero: -3
  };
  for (const auto &c : cases)
    EXPECT_EQ(splash::captionVerticalInset(c.used), c.inset) << "U = " << c.used;
}

TEST(SplashLayout, CaptionInsetSaturatesHeightsNoLayoutGives) {
  EXPECT_EQ(splash::captionVerticalInset(NAN), 60);
  EXPECT_EQ(splash::captionVerticalInset(1e12), (120.0 - 2147483647.0 + 1) / 2);
  EXPECT_EQ(splash::captionVerticalInset(-1e12), std::trunc((120.0 + 2147483648.0) / 2));
}

}  // namespace
