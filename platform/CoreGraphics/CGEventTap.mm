// Event taps and the session's event stream. A tap is a port: the stream
// sends it one delivery per event and waits for the answer, which the tap's
// callback gives on the thread of the run loop that serves the port.
#import <Foundation/Foundation.h>
#include <CoreGraphics/CoreGraphics.h>
#include <MNDriver/SessionEventStream.h>
#include <MNPrivate/RunLoop.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {
enum DeliveryState { kQueued, kTaken, kDone, kWithdrawn };
}

// One event for one tap, or a disable notification (which wants no answer).
@interface MNTapDelivery : NSObject {
 @public
  CGEventType _type;
  CGEventRef _event;   // retained
  CGEventRef _result;  // retained; the answer
  bool _notification;
  DeliveryState _state;
  std::mutex *_mutex;
  std::condition_variable *_cv;
}
@end

@implementation MNTapDelivery
- (instancetype)initWithType:(CGEventType)type event:(CGEventRef)event notification:(bool)n {
  if ((self = [super init])) {
    _type = type;
    _event = (CGEventRef)CFRetain(event);
    _notification = n;
    _state = kQueued;
    _mutex = new std::mutex;
    _cv = new std::condition_variable;
  }
  return self;
}

- (void)dealloc {
  if (_result) CFRelease(_result);
  CFRelease(_event);
  delete _cv;
  delete _mutex;
  [super dealloc];
}

- (void)finish:(DeliveryState)state result:(CGEventRef)result {
  std::lock_guard<std::mutex> hold(*_mutex);
  _result = result;
  _state = state;
  _cv->notify_all();
}
@end

@interface MNEventTap : MNMachPort {
 @public
  CGEventTapLocation _location;
  CGEventTapOptions _options;
  CGEventMask _mask;
  CGEventTapCallBack _callback;
  void *_userInfo;
  std::atomic<bool> _enabled;
}
@end

namespace {

struct Stream {
  std::mutex postMutex;            // one event at a time travels the stream
  std::mutex mutex;                // guards taps and received; never held while waiting on a tap
  std::vector<MNEventTap *> taps;  // retained, in stream order
  NSMutableArray *received = nil;
  std::atomic<double> timeout{1.0};
  std::atomic<bool> failNextTap{false};
};

Stream &stream() {
  static Stream *s = new Stream;
  return *s;
}

MNEventTap *tapOf(CFMachPortRef port) {
  if (!port) {
    fputs("CGEventTap: NULL tap\n", stderr);
    abort();
  }
  return (MNEventTap *)port;
}

void removeTap(MNEventTap *tap) {
  Stream &s = stream();
  bool found = false;
  {
    std::lock_guard<std::mutex> hold(s.mutex);
    auto it = std::find(s.taps.begin(), s.taps.end(), tap);
    if (it != s.taps.end()) {
      s.taps.erase(it);
      found = true;
    }
  }
  if (found) [tap release];
}

void notifyDisabled(MNEventTap *tap, CGEventType why) {
  CGEventRef blank = CGEventCreate(nullptr);
  MNTapDelivery *d = [[MNTapDelivery alloc] initWithType:why event:blank notification:true];
  CFRelease(blank);
  [tap sendMessage:d];
  [d release];
}

// The tap's answer for the event, +1; null when the tap removed it. A tap that
// answers too late is disabled and the event goes on unchanged.
CGEventRef passThrough(MNEventTap *tap, CGEventRef event) {
  MNTapDelivery *d = [[MNTapDelivery alloc] initWithType:CGEventGetType(event)
                                                   event:event
                                            notification:false];
  if (tap->_options == kCGEventTapOptionListenOnly) {
    d->_notification = true;  // it sees the event; its answer does not count
    [tap sendMessage:d];
    [d release];
    return (CGEventRef)CFRetain(event);
  }
  if (![tap sendMessage:d]) {
    [d release];
    return (CGEventRef)CFRetain(event);
  }
  const double limit = stream().timeout.load();
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(limit));
  CGEventRef answer;
  bool timedOut = false;
  {
    std::unique_lock<std::mutex> hold(*d->_mutex);
    bool answered = d->_cv->wait_until(
        hold, deadline, [d] { return d->_state == kDone || d->_state == kWithdrawn; });
    if (!answered) {
      // Withdraw it when the tap has not taken it yet; a late answer is ignored.
      if (d->_state == kQueued) d->_state = kWithdrawn;
      timedOut = true;
      answer = (CGEventRef)CFRetain(event);
    } else if (d->_state == kWithdrawn) {
      answer = (CGEventRef)CFRetain(event);
    } else {
      answer = d->_result ? (CGEventRef)CFRetain(d->_result) : nullptr;
    }
  }
  [d release];
  if (timedOut) {
    tap->_enabled.store(false);
    notifyDisabled(tap, kCGEventTapDisabledByTimeout);
  }
  return answer;
}

}  // namespace

@implementation MNEventTap

- (void)handleMessage:(id)message {
  MNTapDelivery *d = (MNTapDelivery *)message;
  if (d->_notification) {
    CGEventRef r = _callback((CGEventTapProxy)self, d->_type, d->_event, _userInfo);
    if (r && r != d->_event) CFRelease(r);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(*d->_mutex);
    if (d->_state != kQueued) return;  // withdrawn after a timeout
    d->_state = kTaken;
  }
  CGEventRef r = _callback((CGEventTapProxy)self, d->_type, d->_event, _userInfo);
  // The same event is passed on; a new one is handed over to the stream.
  if (r && r == d->_event) CFRetain(r);
  [d finish:kDone result:r];
}

- (void)dropMessage:(id)message {
  MNTapDelivery *d = (MNTapDelivery *)message;
  std::lock_guard<std::mutex> hold(*d->_mutex);
  if (d->_state == kQueued) {
    d->_state = kWithdrawn;
    d->_cv->notify_all();
  }
}

- (void)invalidate {
  [self retain];
  [super invalidate];
  removeTap(self);
  [self release];
}

@end

CFMachPortRef CGEventTapCreate(CGEventTapLocation location, CGEventTapPlacement place,
                               CGEventTapOptions options, CGEventMask eventsOfInterest,
                               CGEventTapCallBack callback, void *userInfo) {
  Stream &s = stream();
  if (s.failNextTap.exchange(false) || !callback) return nullptr;
  MNEventTap *tap = [[MNEventTap alloc] init];
  tap->_location = location;
  tap->_options = options;
  tap->_mask = eventsOfInterest;
  tap->_callback = callback;
  tap->_userInfo = userInfo;
  tap->_enabled.store(true);
  std::lock_guard<std::mutex> hold(s.mutex);
  auto it = s.taps.begin();
  if (place == kCGHeadInsertEventTap) {
    while (it != s.taps.end() && (*it)->_location < location) ++it;
  } else {
    while (it != s.taps.end() && (*it)->_location <= location) ++it;
  }
  s.taps.insert(it, [tap retain]);
  return (CFMachPortRef)tap;
}

void CGEventTapEnable(CFMachPortRef tap, bool enable) { tapOf(tap)->_enabled.store(enable); }

bool CGEventTapIsEnabled(CFMachPortRef tap) { return tapOf(tap)->_enabled.load(); }

void MNEventStreamPost(CGEventRef event) {
  Stream &s = stream();
  std::lock_guard<std::mutex> one(s.postMutex);
  std::vector<MNEventTap *> taps;
  {
    std::lock_guard<std::mutex> hold(s.mutex);
    for (MNEventTap *t : s.taps) taps.push_back([t retain]);
  }
  CGEventRef current = (CGEventRef)CFRetain(event);
  for (MNEventTap *tap : taps) {
    if (!current) break;
    CGEventType type = CGEventGetType(current);
    bool wanted = type < 64 && (tap->_mask & CGEventMaskBit(type));
    if (!wanted || !tap->_enabled.load() || ![tap isValid]) continue;
    CGEventRef next = passThrough(tap, current);
    CFRelease(current);
    current = next;
  }
  for (MNEventTap *t : taps) [t release];
  if (current) {
    std::lock_guard<std::mutex> hold(s.mutex);
    if (!s.received) s.received = [[NSMutableArray alloc] init];
    [s.received addObject:(id)current];
    CFRelease(current);
  }
}

CFArrayRef MNEventStreamCopyReceived(void) {
  Stream &s = stream();
  std::lock_guard<std::mutex> hold(s.mutex);
  NSArray *all = s.received ? [s.received copy] : [[NSArray alloc] init];
  [s.received removeAllObjects];
  return (CFArrayRef)all;
}

void MNEventStreamSetTimeout(double seconds) { stream().timeout.store(seconds); }
double MNEventStreamGetTimeout(void) { return stream().timeout.load(); }
void MNEventStreamFailNextTapCreation(void) { stream().failNextTap.store(true); }
void MNEventStreamFailNextSourceCreation(void) { MNMachPortFailNextRunLoopSourceCreation(); }

CFArrayRef MNEventStreamCopyTaps(void) {
  Stream &s = stream();
  std::lock_guard<std::mutex> hold(s.mutex);
  NSMutableArray *all = [[NSMutableArray alloc] init];
  for (MNEventTap *t : s.taps) [all addObject:t];
  return (CFArrayRef)all;
}

CFIndex MNEventStreamTapCount(void) {
  Stream &s = stream();
  std::lock_guard<std::mutex> hold(s.mutex);
  return (CFIndex)s.taps.size();
}

void MNEventStreamDisableTapByUserInput(CFMachPortRef port) {
  MNEventTap *tap = tapOf(port);
  tap->_enabled.store(false);
  notifyDisabled(tap, kCGEventTapDisabledByUserInput);
}

CGEventTapCallBack MNEventTapGetCallBack(CFMachPortRef port, void **userInfo) {
  MNEventTap *tap = tapOf(port);
  if (userInfo) *userInfo = tap->_userInfo;
  return tap->_callback;
}
