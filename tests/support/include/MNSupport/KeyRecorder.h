// A WNWendrel delegate that records every media-key delivery: its data1 and
// data2, who sent it and whether it ran off the main thread, and on request
// the events themselves. Deliveries are expected on the main thread, where
// the fields are read.
#pragma once
#import <AppKit/AppKit.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

@interface MNKeyRecorder : NSObject {
 @public
  std::vector<int64_t> *_data1;  // of each delivery, in order
  std::vector<int64_t> *_data2;
  std::atomic<int> _offMain;  // deliveries that ran off the main thread
  id _lastSender;             // not retained
  NSMutableArray *_events;    // nil unless asked for
  std::function<void(id, NSEvent *)> *_onDelivery;
}
- (id)init;
// Keeps each delivered event too, in _events.
- (id)initKeepingEvents;
// Called with the sender and the event on each delivery, before it is noted
// (checks of each event, the host's log).
- (void)setOnDelivery:(std::function<void(id wendrel, NSEvent *event)>)onDelivery;
- (size_t)count;
- (void)wendrel:(id)wendrel receivedMediaKeyEvent:(NSEvent *)event;
@end
