// A stand-in for the tap side of WNWendrel, so that the ownership side can be
// tested before the two meet: the same instance variables, creation and
// teardown hooks, and an interception flag that is only stored.
#pragma once
#import <Foundation/Foundation.h>
#include <Carbon/Carbon.h>

@interface WNWendrel : NSObject {
  EventHandlerRef _app_switching_ref;
  EventHandlerRef _app_terminating_ref;
  void *_eventPort;
  void *_eventPortSource;
  void *_tapThreadRL;
  BOOL _shouldInterceptMediaKeyEvents;
  id _delegate;
  NSMutableArray *_mediaKeyAppList;
  NSArray *_blackListBundleIdentifiers;
}
- (id)initWithDelegate:(id)delegate;
- (BOOL)shouldInterceptMediaKeyEvents;
- (void)setShouldInterceptMediaKeyEvents:(BOOL)should;
@end
