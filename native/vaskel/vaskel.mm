// Not built yet.
#import <AppKit/AppKit.h>
