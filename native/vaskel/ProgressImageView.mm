#import "ProgressImageView.h"

@implementation ProgressImageView

- (id)initWithFrame:(NSRect)frame {
  self = [super initWithFrame:frame];
  if (self == nil) return nil;
  [self setProgress:0.0];
  return self;
}

- (double)progress {
  return _progress;
}

// No comparison with the old value: every call marks the view again.
- (void)setProgress:(double)percent {
  _progress = percent;
  [self setNeedsDisplay:YES];
}

- (void)drawRect:(NSRect)rect {
  [super drawRect:rect];
  // Written so that 0, -0, negatives and NaN all fail the test.
  if (!([self progress] > 0.0)) return;

  // The line comes from the bounds, not from rect: a partial redraw still
  // builds the whole line. The share is taken of origin x + width, in this
  // order, and multiplied by 0.01 rather than divided by 100.
  NSRect b = [self bounds];
  NSBezierPath *path = [NSBezierPath bezierPath];
  [path moveToPoint:NSMakePoint(b.origin.x, b.origin.y)];
  double sum = b.origin.x + b.size.width;
  double endX = ([self progress] * 0.01) * sum;
  [path lineToPoint:NSMakePoint(endX, b.origin.y)];
  [path setLineWidth:2.0];
  [[NSColor blueColor] set];
  [path stroke];
}

@end
