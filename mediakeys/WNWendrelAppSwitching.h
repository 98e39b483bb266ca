// Who owns the media keys: WNWendrel follows the front application and the
// termination of applications through the Carbon Event Manager, keeps the
// list of processes that need the keys (latest front switch first), and
// intercepts while this process stands first, or while a blacklisted
// application is in front. WNWendrel.h includes this header.
#pragma once
#import "WNWendrel.h"

#include <Carbon/Carbon.h>

// User-default keys; nothing in the library writes them.
extern NSString *const kMediaKeyUsingBundleIdentifiersDefaultsKey;           // WNApplicationsNeedingMediaKeys
extern NSString *const kMediaKeyUsingBlackListBundleIdentifiersDefaultsKey;  // WNApplicationsNotNeedingMediaKeys
extern NSString *const kIgnoreMediaKeysDefaultsKey;                          // WNIgnoreMediaKeys

@interface WNWendrel (MediaKeyOwnership)
// Whether the application should use the media-key tap at all.
+ (BOOL)usesGlobalWendrel;
// A default for WNApplicationsNeedingMediaKeys: this application first, then
// other players that use the media keys; empty when the main bundle has no
// identifier.
+ (NSArray *)defaultMediaKeyUserBundleIdentifiers;

// Atomic. Read from WNApplicationsNotNeedingMediaKeys once, at creation.
@property(retain) NSArray *blackListBundleIdentifiers;

- (void)startWatchingAppSwitching;
- (void)stopWatchingAppSwitching;
- (void)mediaKeyAppListChanged;
@end

// The private half: what creation and teardown add, and the two messages
// that the application-event handlers send.
@interface WNWendrel (AppSwitching)
// What creation and teardown add for ownership, each in its order.
- (void)setUpAppSwitching;
- (void)tearDownAppSwitching;

- (void)appIsNowFrontmost:(ProcessSerialNumber)psn;
- (void)appTerminated:(ProcessSerialNumber)psn;
@end
