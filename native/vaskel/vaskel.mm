// The three exported functions of libvaskel. The library keeps no state: a
// splash window lives only in the handle that vaskel returns.
#import <AppKit/AppKit.h>

#import "ProgressImageView.h"
#include "splash_layout.h"
#include "vaskel.h"

namespace {

NSFont *captionFont() {
  NSFont *font = [NSFont fontWithName:@"Arial Italic" size:18.0];
  if (font != nil) return font;
  // Where the system font has no italic form the font manager hands it back.
  return [[NSFontManager sharedFontManager] convertFont:[NSFont systemFontOfSize:18.0]
                                            toHaveTrait:NSItalicFontMask];
}

// GNUstep's alignCenter: aligns only paragraphs that exist; in an empty view
// what is inserted next stays naturally aligned. Carry the centring into the
// typing attributes, where AppKit on the Mac puts it, so the caption takes it.
void centreTypingAttributes(NSTextView *captionView) {
  NSDictionary *typing = [captionView typingAttributes];
  NSParagraphStyle *style = [typing objectForKey:NSParagraphStyleAttributeName];
  if (style != nil && [style alignment] == NSCenterTextAlignment) return;
  if (style == nil) style = [NSParagraphStyle defaultParagraphStyle];
  NSMutableParagraphStyle *centred = [[style mutableCopy] autorelease];
  [centred setAlignment:NSCenterTextAlignment];
  NSMutableDictionary *attributes = [[typing mutableCopy] autorelease];
  [attributes setObject:centred forKey:NSParagraphStyleAttributeName];
  [captionView setTypingAttributes:attributes];
}

// Null or malformed UTF-8 gives nil rather than raising inside AppKit.
NSString *stringFromUTF8(const char *text) {
  if (text == nullptr) return nil;
  return [NSString stringWithUTF8String:text];
}

// Centres the caption in its band: lay out with the side insets alone, then
// split what the text leaves of the band above and below it.
void centreCaption(NSTextView *captionView) {
  [captionView setTextContainerInset:NSMakeSize(splash::kCaptionSideInset, 0.0)];
  NSLayoutManager *layout = [captionView layoutManager];
  NSTextContainer *container = [captionView textContainer];
  double used = 0.0;
  if (layout != nil) {
    [layout glyphRangeForTextContainer:container];
    used = [layout usedRectForTextContainer:container].size.height;
  }
  [captionView setTextContainerInset:NSMakeSize(splash::kCaptionSideInset,
                                                splash::captionVerticalInset(used))];
}

}  // namespace

extern "C" SplashWindow vaskel(const char *imagePath, const char *caption) {
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  [NSApplication sharedApplication];

  NSString *path = stringFromUTF8(imagePath);
  NSImage *image = path == nil ? nil : [[[NSImage alloc] initWithContentsOfFile:path] autorelease];
  if (image == nil) {
    [pool drain];
    return nullptr;
  }

  // Only the frame's size counts; neither its origin nor the visible frame.
  NSScreen *screen = [NSScreen mainScreen];
  NSSize screenSize = screen != nil ? [screen frame].size : NSZeroSize;
  NSSize imageSize = [image size];
  NSRect content = splash::splashContentRect(screenSize, imageSize);

  NSWindow *window = [[NSWindow alloc] initWithContentRect:content
                                                 styleMask:NSBorderlessWindowMask
                                                   backing:NSBackingStoreBuffered
                                                     defer:NO
                                                    screen:[NSScreen mainScreen]];
  [window setBackgroundColor:[NSColor clearColor]];

  ProgressImageView *view = [[ProgressImageView alloc] initWithFrame:content];
  [view setImage:image];

  NSTextView *captionView = [[NSTextView alloc]
      initWithFrame:NSMakeRect(0.0, 0.0, imageSize.width, splash::kCaptionBand)];
  // Font, alignment and colour go in while the view is empty, so the
  // inserted caption takes them.
  [captionView setFont:captionFont()];
  [captionView alignCenter:nil];
  centreTypingAttributes(captionView);
  [captionView setTextColor:[NSColor colorWithCalibratedRed:1.0 green:1.0 blue:1.0 alpha:1.0]];
  NSString *text = stringFromUTF8(caption);
  if (text != nil) [captionView insertText:text];
  [captionView setDrawsBackground:NO];
  [view addSubview:captionView];
  centreCaption(captionView);

  [window setContentView:view];
  [window setLevel:NSFloatingWindowLevel];
  [window orderFront:nil];  // neither key nor main

  [captionView release];
  [view release];
  [pool drain];
  return window;
}

extern "C" void setProgress(SplashWindow window, double percent) {
  if (window == nullptr) return;
  // Forwarded as given, on the caller's thread; the view asks for the redraw.
  ProgressImageView *view = (ProgressImageView *)[(NSWindow *)window contentView];
  [view setProgress:percent];
}

extern "C" void hideSplash(SplashWindow window) {
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  if (window != nullptr) {
    NSWindow *w = (NSWindow *)window;
    // Queued even on the main thread, in the common modes: the window leaves
    // the screen at the main loop's next turn, modal panels included. The
    // queued request keeps the window alive.
    [w performSelectorOnMainThread:@selector(orderOut:) withObject:nil waitUntilDone:NO];
    // Off the main thread, the queued order-out may run and let go first;
    // our release would then free the window here, and AppKit's teardown of
    // a window must not race the main thread. Queue the release behind the
    // order-out instead, so the window is always freed on the main thread.
    if ([NSThread isMainThread])
      [w release];
    else
      [w performSelectorOnMainThread:@selector(release) withObject:nil waitUntilDone:NO];
  }
  [pool drain];
}
