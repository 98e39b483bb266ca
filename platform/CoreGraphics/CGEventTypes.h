// Event types and taps, as far as this system uses them.
#pragma once
#include <CoreFoundation/CoreFoundation.h>
#include <stdbool.h>
#include <stdint.h>

typedef struct __CGEvent *CGEventRef;
typedef struct __CGEventSource *CGEventSourceRef;
typedef struct __CGEventTapProxy *CGEventTapProxy;
typedef uint64_t CGEventMask;
typedef uint64_t CGEventTimestamp;  // nanoseconds since start-up
typedef uint64_t CGEventFlags;

// Enumerations of a fixed 32-bit unsigned type, as on macOS.
#ifdef __cplusplus
#define MN_CG_ENUM enum : uint32_t
#else
#define MN_CG_ENUM enum
#endif

typedef uint32_t CGEventType;
MN_CG_ENUM{
    kCGEventNull = 0,
    kCGEventKeyDown = 10,
    kCGEventKeyUp = 11,
    kCGEventFlagsChanged = 12,
    // Sent to a tap's callback, with an event that carries no meaning, when the
    // system has disabled the tap.
    kCGEventTapDisabledByTimeout = 0xFFFFFFFEu,
    kCGEventTapDisabledByUserInput = 0xFFFFFFFFu,
};

#define CGEventMaskBit(eventType) ((CGEventMask)1 << (eventType))

typedef uint32_t CGEventTapLocation;
MN_CG_ENUM{
    kCGHIDEventTap = 0,               // where events enter the window server
    kCGSessionEventTap = 1,           // where they enter the login session
    kCGAnnotatedSessionEventTap = 2,  // where they are about to reach an application
};

typedef uint32_t CGEventTapPlacement;
MN_CG_ENUM{kCGHeadInsertEventTap = 0, kCGTailAppendEventTap = 1};

typedef uint32_t CGEventTapOptions;
MN_CG_ENUM{kCGEventTapOptionDefault = 0, kCGEventTapOptionListenOnly = 1};

// Runs on the thread of the run loop that serves the tap. Returns the event to
// pass on (the one given, a changed one, or a new one that the stream then
// owns), or null to remove it from the stream.
typedef CGEventRef (*CGEventTapCallBack)(CGEventTapProxy proxy, CGEventType type, CGEventRef event,
                                         void *userInfo);
