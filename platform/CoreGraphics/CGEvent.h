#pragma once
#include <CoreGraphics/CGEventTypes.h>

// Events are objects of this layer: CFRetain/CFRelease them.
CF_EXTERN_C CGEventRef CGEventCreate(CGEventSourceRef source);
CF_EXTERN_C CGEventRef CGEventCreateCopy(CGEventRef event);
CF_EXTERN_C CGEventType CGEventGetType(CGEventRef event);
CF_EXTERN_C void CGEventSetType(CGEventRef event, CGEventType type);
CF_EXTERN_C CGEventTimestamp CGEventGetTimestamp(CGEventRef event);
CF_EXTERN_C CGEventFlags CGEventGetFlags(CGEventRef event);

// A tap on the session's event stream, enabled from its creation, or null when
// the system refuses it. The caller owns the port; the tap lives in the stream
// until the port is invalidated. Events reach the callback once the port's
// run-loop source is in a running loop.
CF_EXTERN_C CFMachPortRef CGEventTapCreate(CGEventTapLocation location, CGEventTapPlacement place,
                                           CGEventTapOptions options, CGEventMask eventsOfInterest,
                                           CGEventTapCallBack callback, void *userInfo);
CF_EXTERN_C void CGEventTapEnable(CFMachPortRef tap, bool enable);
CF_EXTERN_C bool CGEventTapIsEnabled(CFMachPortRef tap);
