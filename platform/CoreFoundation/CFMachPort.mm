// Mach ports as message queues served by a run-loop source. The source takes
// one message per pass, so a loop stays responsive to its timers and to a stop
// while a burst of messages waits.
#import <Foundation/Foundation.h>
#include <CoreFoundation/CFMachPort.h>
#include <MNPrivate/RunLoop.h>

#include <atomic>
#include <deque>
#include <mutex>

namespace {
std::atomic<bool> gFailNextSource{false};
}

void MNMachPortFailNextRunLoopSourceCreation(void) { gFailNextSource.store(true); }

struct MNPortState {
  std::mutex mutex;
  std::deque<id> queue;  // retained messages
  bool valid = true;
  MNRunLoopSource *source = nil;  // retained
};

// The port's source. It holds the port until the port is invalidated, so a
// pass that is under way keeps a live port even while another thread stops it.
@interface MNPortSource : MNRunLoopSource {
 @public
  std::mutex *_ownerMutex;
  MNMachPort *_owner;  // retained until the port is invalidated
}
- (void)detachOwner;
@end

@implementation MNPortSource
- (instancetype)initWithOwner:(MNMachPort *)owner {
  if ((self = [super initWithOrder:0])) {
    _ownerMutex = new std::mutex;
    _owner = [owner retain];
  }
  return self;
}

- (void)dealloc {
  [_owner release];
  delete _ownerMutex;
  [super dealloc];
}

- (void)detachOwner {
  MNMachPort *owner;
  {
    std::lock_guard<std::mutex> hold(*_ownerMutex);
    owner = _owner;
    _owner = nil;
  }
  [owner release];
}

- (void)perform {
  MNMachPort *port;
  {
    std::lock_guard<std::mutex> hold(*_ownerMutex);
    port = [_owner retain];
  }
  if (!port) return;
  id message = nil;
  bool more = false;
  {
    MNPortState *st = port->_port;
    std::lock_guard<std::mutex> hold(st->mutex);
    if (st->valid && !st->queue.empty()) {
      message = st->queue.front();
      st->queue.pop_front();
      more = !st->queue.empty();
    }
  }
  if (message) {
    if (more) [self signal];
    [port handleMessage:message];
    [message release];
  }
  [port release];
}
@end

@implementation MNMachPort

- (instancetype)init {
  if ((self = [super init])) _port = new MNPortState;
  return self;
}

- (void)dealloc {
  [self invalidate];
  [_port->source release];
  delete _port;
  [super dealloc];
}

- (BOOL)sendMessage:(id)message {
  MNRunLoopSource *source;
  {
    std::lock_guard<std::mutex> hold(_port->mutex);
    if (!_port->valid) return NO;
    _port->queue.push_back([message retain]);
    source = [_port->source retain];
  }
  [source signal];
  [source release];
  return YES;
}

- (void)handleMessage:(id)message {
}
- (void)dropMessage:(id)message {
}

- (BOOL)isValid {
  std::lock_guard<std::mutex> hold(_port->mutex);
  return _port->valid;
}

- (void)invalidate {
  std::deque<id> dropped;
  MNRunLoopSource *source;
  {
    std::lock_guard<std::mutex> hold(_port->mutex);
    if (!_port->valid) return;
    _port->valid = false;
    dropped.swap(_port->queue);
    source = [_port->source retain];
  }
  [source invalidate];
  [(MNPortSource *)source detachOwner];
  [source release];
  for (id m : dropped) {
    [self dropMessage:m];
    [m release];
  }
}

- (MNRunLoopSource *)runLoopSource {
  {
    std::lock_guard<std::mutex> hold(_port->mutex);
    if (!_port->valid) return nil;
    if (_port->source) return _port->source;
  }
  if (gFailNextSource.exchange(false)) return nil;
  // Made outside the port's lock: a first allocation runs class set-up under
  // the run time's own locks.
  MNPortSource *made = [[MNPortSource alloc] initWithOwner:self];
  MNRunLoopSource *source;
  bool pending = false;
  {
    std::lock_guard<std::mutex> hold(_port->mutex);
    if (!_port->valid) {
      source = nil;
    } else {
      if (!_port->source) {
        _port->source = made;
        made = nil;
        // Messages that came before the source are waiting for it.
        pending = !_port->queue.empty();
      }
      source = _port->source;
    }
  }
  if (made) {
    [made detachOwner];
    [made release];
  }
  if (pending) [source signal];
  return source;
}

@end

void CFMachPortInvalidate(CFMachPortRef port) { [(MNMachPort *)port invalidate]; }

Boolean CFMachPortIsValid(CFMachPortRef port) { return [(MNMachPort *)port isValid]; }

CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef, CFMachPortRef port, CFIndex) {
  MNRunLoopSource *source = [(MNMachPort *)port runLoopSource];
  return (CFRunLoopSourceRef)[source retain];
}
