#include <MNSupport/KeyRecorder.h>

@implementation MNKeyRecorder
- (id)init {
  if ((self = [super init])) {
    _data1 = new std::vector<int64_t>;
    _data2 = new std::vector<int64_t>;
  }
  return self;
}
- (id)initKeepingEvents {
  if ((self = [self init])) _events = [[NSMutableArray alloc] init];
  return self;
}
- (void)dealloc {
  delete _data1;
  delete _data2;
  delete _onDelivery;
  [_events release];
  [super dealloc];
}
- (void)setOnDelivery:(std::function<void(id, NSEvent *)>)onDelivery {
  delete _onDelivery;
  _onDelivery = new std::function<void(id, NSEvent *)>(std::move(onDelivery));
}
- (size_t)count {
  return _data1->size();
}
- (void)wendrel:(id)wendrel receivedMediaKeyEvent:(NSEvent *)event {
  if (![NSThread isMainThread]) ++_offMain;
  if (_onDelivery != nullptr && *_onDelivery) (*_onDelivery)(wendrel, event);
  _lastSender = wendrel;
  _data1->push_back([event data1]);
  _data2->push_back([event data2]);
  [_events addObject:event];
}
@end
