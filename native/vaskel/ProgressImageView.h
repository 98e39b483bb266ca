// ProgressImageView: the splash window's content view. Draws its image and,
// over it, a blue progress line along the bottom edge whose length is the
// progress in percent of the view's width.
#pragma once
#import <AppKit/AppKit.h>

__attribute__((visibility("default")))
@interface ProgressImageView : NSImageView {
  // Declared here: the run time's fragile ABI lays ivars out from the interface.
  double _progress;
}
// Percent of the width, stored as given: no clamping, NaN and negatives kept.
// Both accessors are written by hand; the setter also asks for a redraw.
@property(nonatomic) double progress;
@end
