// The splash window's arithmetic, kept apart so that it can be checked
// without a screen. Internal to libvaskel and its tests.
#pragma once
#import <Foundation/Foundation.h>

#include <cstdint>

namespace splash {

// Height of the caption band at the bottom of the image.
constexpr double kCaptionBand = 120.0;
// Left and right inset of the caption text.
constexpr double kCaptionSideInset = 60.0;

// Content rectangle centred on a screen frame of screenSize (zero without a
// screen); half points from the halving are kept.
inline NSRect splashContentRect(NSSize screenSize, NSSize imageSize) {
  return NSMakeRect((screenSize.width - imageSize.width) * 0.5,
                    (screenSize.height - imageSize.height) * 0.5, imageSize.width,
                    imageSize.height);
}

// Vertical inset that centres text of used height U in the band: computed in
// 32-bit integers, truncating toward zero twice, and not clamped (a used
// height of 122 or more gives a negative inset).
inline double captionVerticalInset(double usedHeight) {
  // A height no layout gives (NaN, beyond 32 bits) saturates rather than
  // meeting an undefined conversion.
  int32_t used = 0;
  if (usedHeight >= 2147483647.0)
    used = INT32_MAX;
  else if (usedHeight <= -2147483648.0)
    used = INT32_MIN;
  else if (usedHeight == usedHeight)
    used = static_cast<int32_t>(usedHeight);
  // 120 - used can leave 32 bits only at the extremes; widen for that step.
  int64_t diff = static_cast<int64_t>(kCaptionBand) - used;
  int32_t v = static_cast<int32_t>(diff / 2);
  return static_cast<double>(v);
}

}  // namespace splash
