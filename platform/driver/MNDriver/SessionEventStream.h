// The driver of the session's event stream: plays the user and the system for
// tests and the host program.
//
// An event posted here travels through the session's taps in order (by
// location, then head-inserted taps before older ones, tail-appended after).
// Each enabled tap whose mask holds the event's type gets it on the thread of
// the run loop that serves the tap, and passes it on, changes it or removes
// it; a listen-only tap sees it and passes it on. What comes out of the last
// tap is what the other applications receive, and the driver reads it back.
//
// A tap that has not answered within the timeout (taps not yet served by a
// running loop included) is disabled and told so with a
// kCGEventTapDisabledByTimeout call; the event then goes on unchanged, and a
// late answer is ignored. Posting is synchronous and one event at a time;
// never post from the thread of a tap that the event will reach.
#pragma once
#include <CoreGraphics/CoreGraphics.h>

// System-defined events (type 14) with their subtype and the two data words.
CF_EXTERN_C CGEventRef MNEventCreateSystemDefined(int16_t subtype, int64_t data1, int64_t data2);
CF_EXTERN_C int16_t MNEventGetSubtype(CGEventRef event);
CF_EXTERN_C int64_t MNEventGetData1(CGEventRef event);
CF_EXTERN_C int64_t MNEventGetData2(CGEventRef event);
CF_EXTERN_C void MNEventSetData1(CGEventRef event, int64_t data1);
// A damaged event: NSEvent's eventWithCGEvent: raises for it.
CF_EXTERN_C void MNEventSetConvertible(CGEventRef event, bool convertible);

// Sends the event down the stream and returns once it has left the last tap.
CF_EXTERN_C void MNEventStreamPost(CGEventRef event);
// The events that reached the other applications since the last call, in
// order (a CFArray of CGEventRef), and forgets them. The caller owns the array.
CF_EXTERN_C CFArrayRef MNEventStreamCopyReceived(void);

// How long a tap may take to answer, in seconds (1 by default).
CF_EXTERN_C void MNEventStreamSetTimeout(double seconds);
CF_EXTERN_C double MNEventStreamGetTimeout(void);

// The next CGEventTapCreate, or the next CFMachPortCreateRunLoopSource, fails.
CF_EXTERN_C void MNEventStreamFailNextTapCreation(void);
CF_EXTERN_C void MNEventStreamFailNextSourceCreation(void);

// The live taps in stream order (a CFArray of CFMachPortRef; the caller owns the array).
CF_EXTERN_C CFArrayRef MNEventStreamCopyTaps(void);
CF_EXTERN_C CFIndex MNEventStreamTapCount(void);
// The tap's callback and user info, to time the callback by itself.
CF_EXTERN_C CGEventTapCallBack MNEventTapGetCallBack(CFMachPortRef tap, void **userInfo);
// The user's input disables the tap (as secure input does); the tap is told
// with a kCGEventTapDisabledByUserInput call.
CF_EXTERN_C void MNEventStreamDisableTapByUserInput(CFMachPortRef tap);
