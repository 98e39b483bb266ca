// What WNWendrel's own files share and callers do not see: the private half
// of the ownership side, that is what creation and teardown add and the two
// messages that the application-event handlers send. The public half
// (user-default keys, class methods, blacklist property, the watch) is
// declared in WNWendrel.h; both are implemented in
// WNWendrel+MediaKeyOwnership.mm.
#pragma once
#import "WNWendrel.h"

@interface WNWendrel (AppSwitching)
// What creation and teardown add for ownership, each in its order.
- (void)setUpAppSwitching;
- (void)tearDownAppSwitching;

- (void)appIsNowFrontmost:(ProcessSerialNumber)psn;
- (void)appTerminated:(ProcessSerialNumber)psn;
@end
