// Core Graphics, as far as this system uses it: events and event taps on the
// session's event stream (CGEvent.h). The stream's driver, for tests and the
// host program, is in <MNDriver/SessionEventStream.h>.
#pragma once
#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CGEventTypes.h>
#include <CoreGraphics/CGEvent.h>

#ifdef __OBJC__
#import <AppKit/NSEvent.h>
// AppKit's bridge from Core Graphics events. Raises NSInvalidArgumentException
// for an event that has no NSEvent form.
@interface NSEvent (MNCGEvent)
+ (NSEvent *)eventWithCGEvent:(CGEventRef)cgEvent;
@end
#endif
