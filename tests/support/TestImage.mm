#import <AppKit/AppKit.h>
#include <MNSupport/TestImage.h>

namespace mnsupport {

bool WritePng(const std::string &path, int w, int h, Rgb top, Rgb bottom) {
  NSBitmapImageRep *rep = [[NSBitmapImageRep alloc] initWithBitmapDataPlanes:NULL
                                                                  pixelsWide:w
                                                                  pixelsHigh:h
                                                               bitsPerSample:8
                                                             samplesPerPixel:3
                                                                    hasAlpha:NO
                                                                    isPlanar:NO
                                                              colorSpaceName:NSDeviceRGBColorSpace
                                                                 bytesPerRow:w * 3
                                                                bitsPerPixel:24];
  unsigned char *data = [rep bitmapData];
  for (int y = 0; y < h; ++y) {
    Rgb c = y < h / 2 ? top : bottom;  // row 0 is the top row
    for (int x = 0; x < w; ++x) {
      unsigned char *p = data + y * w * 3 + x * 3;
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
  [rep setSize:NSMakeSize(w, h)];
  NSData *png = [rep representationUsingType:NSPNGFileType properties:@{}];
  BOOL written = [png writeToFile:[NSString stringWithUTF8String:path.c_str()] atomically:NO];
  [rep release];
  return written;
}

}  // namespace mnsupport
