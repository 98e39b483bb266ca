// The tap side of WNWendrel: a session event tap for system-defined events on
// a thread of its own, the interception flag and how each change of it reaches
// the tap, the filter that takes media keys, and their delivery to the
// delegate on the main thread.
//
// One lock guards the tap, its source, the tap thread's run loop, the flag and
// the blacklist field: the object's own recursive monitor (@synchronized,
// released also when an exception passes). No hold of it waits for another
// thread, so the tap thread, the main thread and the creator's thread cannot
// deadlock on it. The tap is enabled and disabled only on the tap thread.
#import "WNWendrel.h"
#import "WNWendrel+Private.h"

#import <AppKit/AppKit.h>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
#include <objc/objc-autoreleasepool.h>

#import "WNInvocationGrabber.h"

// IOKit's event type and key codes of the auxiliary control buttons.
enum {
  NX_SYSDEFINED = 14,
  NX_SUBTYPE_AUX_CONTROL_BUTTONS = 8,
  NX_KEYTYPE_PLAY = 16,
  NX_KEYTYPE_NEXT = 17,
  NX_KEYTYPE_PREVIOUS = 18,
  NX_KEYTYPE_FAST = 19,
  NX_KEYTYPE_REWIND = 20,
};

// A media-key event whose data2 is this value is never taken, whatever its key.
static const int64_t kPassedOnData2 = -10;

@interface WNWendrel ()
- (void)eventTapThread:(id)source;
- (void)pauseTapOnTapThread:(BOOL)yeahno;
- (void)handleAndReleaseMediaKeyEvent:(NSEvent *)event;
@end

static CGEventRef tapEventCallback2(CGEventTapProxy proxy, CGEventType type, CGEventRef event,
                                    void *refcon);

// The tap's callback. The tap thread has no pool, so each event gets its own.
static CGEventRef tapEventCallback(CGEventTapProxy proxy, CGEventType type, CGEventRef event,
                                   void *refcon) {
  void *pool = objc_autoreleasePoolPush();
  CGEventRef result = tapEventCallback2(proxy, type, event, refcon);
  objc_autoreleasePoolPop(pool);
  return result;
}

@implementation WNWendrel

- (id)initWithDelegate:(id)delegate {
  if (!(self = [super init])) return nil;
  _delegate = delegate;
  [self setUpAppSwitching];
  _tapThreadRL = NULL;
  _eventPort = NULL;
  _eventPortSource = NULL;
  return self;
}

- (void)dealloc {
  // Releases a tap that a failed start left behind.
  [self stopWatchingMediaKeys];
  [self tearDownAppSwitching];
  [super dealloc];
}

- (BOOL)startWatchingMediaKeys {
  [self stopWatchingMediaKeys];
  [self setShouldInterceptMediaKeyEvents:YES];
  @synchronized(self) {
    _eventPort =
        CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault,
                         CGEventMaskBit(NX_SYSDEFINED), tapEventCallback, self);
    if (_eventPort) {
      _eventPortSource = CFMachPortCreateRunLoopSource(kCFAllocatorSystemDefault, _eventPort, 0);
      if (_eventPortSource) {
        // The thread registers only once this lock is released. It is given
        // this start's source, which it holds, so that a later start cannot
        // make a source at the same address.
        [NSThread detachNewThreadSelector:@selector(eventTapThread:)
                                 toTarget:self
                               withObject:(id)_eventPortSource];
        return YES;
      }
      // No run loop will ever serve this tap: disabled, it keeps no event
      // of the session waiting for an answer.
      CGEventTapEnable(_eventPort, false);
    }
    // A tap without a source stays in _eventPort until the next stop.
    [self setShouldInterceptMediaKeyEvents:NO];
    return NO;
  }
}

- (void)stopWatchingMediaKeys {
  @synchronized(self) {
    if (_tapThreadRL) {
      CFRunLoopStop(_tapThreadRL);
      _tapThreadRL = NULL;
    }
    if (_eventPort) {
      // Takes the source out of the tap thread's run loop as well.
      CFMachPortInvalidate(_eventPort);
      CFRelease(_eventPort);
      _eventPort = NULL;
    }
    if (_eventPortSource) {
      CFRelease(_eventPortSource);
      _eventPortSource = NULL;
    }
  }
}

- (void)eventTapThread:(id)source {
  @synchronized(self) {
    // A stop or another start that came first leaves nothing to register;
    // the run below then finds no source and returns at once.
    if (_eventPortSource && (id)_eventPortSource == source) {
      _tapThreadRL = CFRunLoopGetCurrent();
      if (_tapThreadRL) CFRunLoopAddSource(_tapThreadRL, _eventPortSource, kCFRunLoopCommonModes);
    }
  }
  CFRunLoopRun();
}

- (BOOL)shouldInterceptMediaKeyEvents {
  @synchronized(self) {
    return _shouldInterceptMediaKeyEvents;
  }
}

- (void)setShouldInterceptMediaKeyEvents:(BOOL)newSetting {
  BOOL oldSetting;
  CFRunLoopRef runLoop = NULL;
  @synchronized(self) {
    oldSetting = _shouldInterceptMediaKeyEvents;
    _shouldInterceptMediaKeyEvents = newSetting;
    // A stop on another thread may end the tap thread before the timer is
    // added; our own reference keeps its run loop valid until then.
    if (_tapThreadRL) runLoop = (CFRunLoopRef)CFRetain(_tapThreadRL);
  }
  if (!runLoop) return;
  @try {
    if (oldSetting != newSetting) {
      WNInvocationGrabber *grabber = [self grab];
      [(id)grabber pauseTapOnTapThread:newSetting];
      NSTimer *timer = [NSTimer timerWithTimeInterval:0 invocation:[grabber invocation] repeats:NO];
      CFRunLoopAddTimer(runLoop, (CFRunLoopTimerRef)timer, kCFRunLoopCommonModes);
    }
  } @finally {
    CFRelease(runLoop);
  }
}

- (void)pauseTapOnTapThread:(BOOL)yeahno {
  @synchronized(self) {
    // A change queued for the thread of an earlier start leaves the tap of a
    // later one alone. Changes stored on two threads may reach this thread in
    // the other order, so the tap follows the flag as it stands, not the
    // value that this change carried.
    if (_eventPort && _tapThreadRL == CFRunLoopGetCurrent())
      CGEventTapEnable(_eventPort, _shouldInterceptMediaKeyEvents ? true : false);
  }
}

- (void)handleAndReleaseMediaKeyEvent:(NSEvent *)event {
  [_delegate wendrel:self receivedMediaKeyEvent:event];
}

// The filter: the first rule that applies decides. Defined inside the class
// for its instance variables.
static CGEventRef tapEventCallback2(CGEventTapProxy, CGEventType type, CGEventRef event,
                                    void *refcon) {
  WNWendrel *self = (WNWendrel *)refcon;

  if ((int32_t)type == (int32_t)kCGEventTapDisabledByTimeout) {
    NSLog(@"Media key event tap was disabled by timeout");
    @synchronized(self) {
      if (self->_eventPort) CGEventTapEnable(self->_eventPort, true);
    }
    return event;
  }
  if ((int32_t)type == (int32_t)kCGEventTapDisabledByUserInput) return event;

  NSEvent *nsEvent = nil;
  @try {
    nsEvent = [NSEvent eventWithCGEvent:event];
  } @catch (NSException *e) {
    NSLog(@"Strange CGEventType: %d: %@", (int32_t)type, e);
    return event;
  }

  if ((int64_t)[nsEvent data2] == kPassedOnData2) return event;
  if (type != NX_SYSDEFINED) return event;
  if ((int16_t)[nsEvent subtype] != NX_SUBTYPE_AUX_CONTROL_BUTTONS) return event;

  int keyCode = (int)(((int64_t)[nsEvent data1] & 0xFFFF0000) >> 16);
  if (keyCode != NX_KEYTYPE_PLAY && keyCode != NX_KEYTYPE_FAST && keyCode != NX_KEYTYPE_REWIND &&
      keyCode != NX_KEYTYPE_PREVIOUS && keyCode != NX_KEYTYPE_NEXT) {
    return event;
  }

  if (![self shouldInterceptMediaKeyEvents]) return event;

  [self performSelectorOnMainThread:@selector(handleAndReleaseMediaKeyEvent:)
                         withObject:nsEvent
                      waitUntilDone:NO];
  return NULL;
}

@end
