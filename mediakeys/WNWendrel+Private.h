// The private half of WNWendrel's ownership side: what creation and teardown
// add, and the two messages that the application-event handlers send. The
// public half (user-default keys, class methods, blacklist property, the
// watch) is declared in WNWendrel.h.
#pragma once
#import "WNWendrel.h"

@interface WNWendrel (AppSwitching)
// What creation and teardown add for ownership, each in its order.
- (void)setUpAppSwitching;
- (void)tearDownAppSwitching;

- (void)appIsNowFrontmost:(ProcessSerialNumber)psn;
- (void)appTerminated:(ProcessSerialNumber)psn;
@end
