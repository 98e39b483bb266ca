// Who owns the media keys: WNWendrel follows the front application and the
// termination of applications through the Carbon Event Manager, keeps the
// list of applications that need the keys (latest front switch first), and
// intercepts while this application stands first, or while a blacklisted
// application is in front.
#pragma once
#import <Foundation/Foundation.h>
#include <Carbon/Carbon.h>

@class WNWendrel;

// User-default keys; nothing in the library writes them.
extern NSString *const kMediaKeyUsingBundleIdentifiersDefaultsKey;           // WNApplicationsNeedingMediaKeys
extern NSString *const kMediaKeyUsingBlackListBundleIdentifiersDefaultsKey;  // WNApplicationsNotNeedingMediaKeys
extern NSString *const kIgnoreMediaKeysDefaultsKey;                          // WNIgnoreMediaKeys

@interface WNWendrel (AppSwitching)
// Whether the application should use the media-key tap at all.
+ (BOOL)usesGlobalWendrel;
// A default for WNApplicationsNeedingMediaKeys: this application first, then
// other players that use the media keys; empty when the main bundle has no
// identifier.
+ (NSArray *)defaultMediaKeyUserBundleIdentifiers;

// Atomic. Read from WNApplicationsNotNeedingMediaKeys once, at creation.
- (NSArray *)blackListBundleIdentifiers;
- (void)setBlackListBundleIdentifiers:(NSArray *)blackListBundleIdentifiers;

// What creation and teardown add for ownership, in their order.
- (void)setUpAppSwitching;
- (void)tearDownAppSwitching;

- (void)startWatchingAppSwitching;
- (void)stopWatchingAppSwitching;
- (void)appIsNowFrontmost:(ProcessSerialNumber)psn;
- (void)appTerminated:(ProcessSerialNumber)psn;
- (void)mediaKeyAppListChanged;
@end
