// The Carbon Event Manager, as far as application events go: handlers on the
// application event target, chained newest first, called on the main thread
// from the main run loop (its default mode), one event at a time.
//
// Events come from the workspace (<MNDriver/Workspace.h> plays it): a front
// switch or a termination of one of its processes.
#pragma once
#include <ApplicationServices/ApplicationServices.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OpaqueEventRef *EventRef;
typedef struct OpaqueEventTargetRef *EventTargetRef;
typedef struct OpaqueEventHandlerRef *EventHandlerRef;
typedef struct OpaqueEventHandlerCallRef *EventHandlerCallRef;

typedef OSType EventParamName;
typedef OSType EventParamType;

struct EventTypeSpec {
  OSType eventClass;
  UInt32 eventKind;
};
typedef struct EventTypeSpec EventTypeSpec;

typedef OSStatus (*EventHandlerProcPtr)(EventHandlerCallRef inHandlerCallRef, EventRef inEvent,
                                        void *inUserData);
typedef EventHandlerProcPtr EventHandlerUPP;

enum {
  kEventClassApplication = 0x6170706C,  // 'appl'
};

enum {
  kEventAppTerminated = 6,
  kEventAppFrontSwitched = 7,
};

enum {
  kEventParamProcessID = 0x70736E20,     // 'psn ': the process the event is about
  typeProcessSerialNumber = 0x70736E20,  // 'psn ': a ProcessSerialNumber
};

enum {
  eventParameterNotFoundErr = -9870,
  eventNotHandledErr = -9874,  // no handler, or the end of the chain, took the event
  errAECoercionFail = -1700,
  errAEBufferTooSmall = -1741,
};

EventTargetRef GetApplicationEventTarget(void);

// Handlers installed later are called first. The handler runs until it
// returns, or passes the event on with CallNextEventHandler; one that answers
// eventNotHandledErr without having passed the event on lets the next one
// have it. Each handler sees an event at most once. A removed handler is never
// called again, not even by a dispatch already under way. Removal on a thread
// other than the main thread returns only once a call of that handler under
// way on the main thread has returned, so its user data may go right after.
OSStatus InstallEventHandler(EventTargetRef inTarget, EventHandlerUPP inHandler,
                             ItemCount inNumTypes, const EventTypeSpec *inList, void *inUserData,
                             EventHandlerRef *outRef);
OSStatus RemoveEventHandler(EventHandlerRef inHandlerRef);
OSStatus CallNextEventHandler(EventHandlerCallRef inCallRef, EventRef inEvent);

// Copies a parameter into outData when its type is inDesiredType and it fits
// in inBufferSize bytes; outActualType and outActualSize may be NULL.
OSStatus GetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inDesiredType,
                           EventParamType *outActualType, ByteCount inBufferSize,
                           ByteCount *outActualSize, void *outData);
OSType GetEventClass(EventRef inEvent);
UInt32 GetEventKind(EventRef inEvent);

#ifdef __cplusplus
}
#endif
