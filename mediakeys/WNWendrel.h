// WNWendrel takes the keyboard's media keys (play, next, previous, fast
// forward, rewind) while this application owns them and hands each taken key
// to its delegate on the main thread.
//
//   WNWendrel *keys = [[WNWendrel alloc] initWithDelegate:delegate];
//   if (![keys startWatchingMediaKeys]) { ... no tap: keys go to other applications }
//   ...
//   [keys stopWatchingMediaKeys];   // ends the tap thread, which holds the object
//   [keys release];
//
// The tap runs on a thread of its own. The object does not own its delegate:
// keep the delegate alive as long as the object, deliveries still queued on
// the main thread included.
#pragma once
#import <AppKit/AppKit.h>
#include <CoreFoundation/CoreFoundation.h>
#include <Carbon/Carbon.h>

// The user-default keys, exported for callers that set them.
#pragma GCC visibility push(default)
extern NSString
    *const kMediaKeyUsingBundleIdentifiersDefaultsKey;  // WNApplicationsNeedingMediaKeys
extern NSString *const
    kMediaKeyUsingBlackListBundleIdentifiersDefaultsKey;  // WNApplicationsNotNeedingMediaKeys
extern NSString *const kIgnoreMediaKeysDefaultsKey;       // WNIgnoreMediaKeys
#pragma GCC visibility pop

__attribute__((visibility("default")))
@interface WNWendrel : NSObject {
  EventHandlerRef _app_switching_ref;
  EventHandlerRef _app_terminating_ref;
  CFMachPortRef _eventPort;             // owned; null while no tap exists
  CFRunLoopSourceRef _eventPortSource;  // owned; null while none exists
  CFRunLoopRef _tapThreadRL;            // not owned; set while the tap thread is registered
  BOOL _shouldInterceptMediaKeyEvents;
  id _delegate;  // not owned
  NSMutableArray *_mediaKeyAppList;
  NSArray *_blackListBundleIdentifiers;
}

- (id)initWithDelegate:(id)delegate;

// Stops a running tap, then makes a new one; NO when the system refused the
// tap or its run-loop source.
- (BOOL)startWatchingMediaKeys;
- (void)stopWatchingMediaKeys;

// YES while this application takes the media keys.
- (BOOL)shouldInterceptMediaKeyEvents;
- (void)setShouldInterceptMediaKeyEvents:(BOOL)newSetting;

@end

// The delegate: called on the main thread for every taken key, presses and
// releases alike. The event is system-defined (type 14, subtype 8); bits 16 to
// 31 of data1 hold the key code, bits 0 to 15 the key's state as it came.
@interface NSObject (WNWendrelDelegate)
- (void)wendrel:(WNWendrel *)wendrel receivedMediaKeyEvent:(NSEvent *)event;
@end

// Which application owns the media keys: front-application and termination
// events, the list of applications that need the keys and the blacklist.
@interface WNWendrel (MediaKeyOwnership)
// Whether the media-key tap is to be used at all.
+ (BOOL)usesGlobalWendrel;
// A default for WNApplicationsNeedingMediaKeys: this application first.
+ (NSArray *)defaultMediaKeyUserBundleIdentifiers;
@property(retain) NSArray *blackListBundleIdentifiers;
- (void)startWatchingAppSwitching;
- (void)stopWatchingAppSwitching;
- (void)mediaKeyAppListChanged;
@end
