// Run loops: one per thread. A loop keeps its sources and timers per mode,
// sleeps on a condition variable and wakes when something is added, signalled
// or stopped. Callouts (source work, timer firing) run with the loop unlocked,
// so they may add, remove and stop freely, from this thread or any other.
#import <Foundation/Foundation.h>
#include <CoreFoundation/CFRunLoop.h>
#include <MNPrivate/RunLoop.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

const CFRunLoopMode kCFRunLoopDefaultMode = CFSTR("kCFRunLoopDefaultMode");
const CFRunLoopMode kCFRunLoopCommonModes = CFSTR("kCFRunLoopCommonModes");

namespace {

// GNUstep's own mode names mean the same here, as they do on macOS.
NSString *canonicalMode(CFRunLoopMode mode) {
  NSString *m = (NSString *)mode;
  if (m == (NSString *)kCFRunLoopDefaultMode || [m isEqualToString:NSDefaultRunLoopMode]) {
    return (NSString *)kCFRunLoopDefaultMode;
  }
  if (m == (NSString *)kCFRunLoopCommonModes || [m isEqualToString:NSRunLoopCommonModes]) {
    return (NSString *)kCFRunLoopCommonModes;
  }
  return m;
}

// Does an item added for entryMode run while the loop runs in mode? The common
// modes hold only the default mode.
bool runsIn(NSString *entryMode, NSString *mode) {
  if (entryMode == mode || [entryMode isEqualToString:mode]) return true;
  return entryMode == (NSString *)kCFRunLoopCommonModes &&
         mode == (NSString *)kCFRunLoopDefaultMode;
}

struct Entry {
  id item;         // retained
  NSString *mode;  // retained
};

}  // namespace

struct MNSourceState {
  CFIndex order = 0;
  std::atomic<bool> valid{true};
  std::atomic<bool> signalled{false};
  std::mutex mutex;       // guards loops
  std::vector<id> loops;  // retained, once per loop that holds the source
};

@interface MNRunLoop : NSObject {
 @public
  std::mutex *_mutex;
  std::condition_variable *_cv;
  std::vector<Entry> *_sources;
  std::vector<Entry> *_timers;
  bool _stopPending;
  bool _wakePending;
  bool _waiting;
  bool _dead;  // its thread has ended: nothing runs here any more
}
- (void)wake;
- (void)removeSource:(MNRunLoopSource *)source mode:(NSString *)mode all:(bool)all;
- (void)shutDown;
@end

@implementation MNRunLoopSource

- (instancetype)initWithOrder:(CFIndex)order {
  if ((self = [super init])) {
    _state = new MNSourceState;
    _state->order = order;
  }
  return self;
}

- (void)dealloc {
  delete _state;
  [super dealloc];
}

- (void)perform {
}

- (CFIndex)order {
  return _state->order;
}
- (BOOL)isValid {
  return _state->valid.load();
}

- (void)signal {
  if (!_state->valid.load()) return;
  _state->signalled.store(true);
  std::vector<id> loops;
  {
    std::lock_guard<std::mutex> hold(_state->mutex);
    for (id loop : _state->loops) loops.push_back([loop retain]);
  }
  for (id loop : loops) {
    [(MNRunLoop *)loop wake];
    [loop release];
  }
}

- (void)invalidate {
  if (!_state->valid.exchange(false)) return;
  std::vector<id> loops;
  {
    std::lock_guard<std::mutex> hold(_state->mutex);
    loops.swap(_state->loops);
  }
  // Keep ourselves alive while the loops let go of us.
  [self retain];
  for (id loop : loops) {
    [(MNRunLoop *)loop removeSource:self mode:nil all:true];
    [loop release];
  }
  [self release];
}

// Bookkeeping of which loops hold the source (one entry per loop).
- (void)addLoop:(id)loop {
  std::lock_guard<std::mutex> hold(_state->mutex);
  if (std::find(_state->loops.begin(), _state->loops.end(), loop) == _state->loops.end()) {
    _state->loops.push_back([loop retain]);
  }
}

- (void)dropLoop:(id)loop {
  id found = nil;
  {
    std::lock_guard<std::mutex> hold(_state->mutex);
    auto it = std::find(_state->loops.begin(), _state->loops.end(), loop);
    if (it != _state->loops.end()) {
      found = *it;
      _state->loops.erase(it);
    }
  }
  [found release];
}

@end

@implementation MNRunLoop

- (instancetype)init {
  if ((self = [super init])) {
    _mutex = new std::mutex;
    _cv = new std::condition_variable;
    _sources = new std::vector<Entry>;
    _timers = new std::vector<Entry>;
  }
  return self;
}

- (void)dealloc {
  // Sources hold their loops, so a loop that still holds sources is not
  // freed; only timers can be left here.
  for (Entry &e : *_timers) {
    [e.item release];
    [e.mode release];
  }
  for (Entry &e : *_sources) {
    [e.item release];
    [e.mode release];
  }
  delete _timers;
  delete _sources;
  delete _cv;
  delete _mutex;
  [super dealloc];
}

- (void)wake {
  std::lock_guard<std::mutex> hold(*_mutex);
  _wakePending = true;
  _cv->notify_all();
}

// Removes the source in one mode, or in all modes; tells the source when the
// loop no longer holds it in any mode.
- (void)removeSource:(MNRunLoopSource *)source mode:(NSString *)mode all:(bool)all {
  std::vector<Entry> removed;
  bool stillHeld = false;
  {
    std::lock_guard<std::mutex> hold(*_mutex);
    for (auto it = _sources->begin(); it != _sources->end();) {
      if (it->item == source && (all || [it->mode isEqualToString:mode])) {
        removed.push_back(*it);
        it = _sources->erase(it);
      } else {
        stillHeld |= it->item == source;
        ++it;
      }
    }
    _wakePending = true;
    _cv->notify_all();
  }
  if (!removed.empty() && !stillHeld) [source dropLoop:self];
  for (Entry &e : removed) {
    [e.item release];
    [e.mode release];
  }
}

// The thread has ended: let go of everything; later additions are refused.
- (void)shutDown {
  std::vector<Entry> sources, timers;
  {
    std::lock_guard<std::mutex> hold(*_mutex);
    _dead = true;
    sources.swap(*_sources);
    timers.swap(*_timers);
  }
  for (Entry &e : sources) [(MNRunLoopSource *)e.item dropLoop:self];
  for (Entry &e : sources) {
    [e.item release];
    [e.mode release];
  }
  for (Entry &e : timers) {
    [e.item release];
    [e.mode release];
  }
}

@end

namespace {

pthread_key_t gLoopKey;
pthread_once_t gLoopKeyOnce = PTHREAD_ONCE_INIT;

void loopThreadEnded(void *p) {
  MNRunLoop *loop = (MNRunLoop *)p;
  [loop shutDown];
  [loop release];
}

void makeLoopKey() { pthread_key_create(&gLoopKey, loopThreadEnded); }

MNRunLoop *loopOf(CFRunLoopRef rl) {
  if (!rl) {
    fputs("CFRunLoop: NULL run loop\n", stderr);
    abort();
  }
  return (MNRunLoop *)rl;
}

double now() { return [NSDate timeIntervalSinceReferenceDate]; }

// One timer that is due, retained, or nil; the earliest fire date of the
// others in *next.
NSTimer *takeDueTimer(MNRunLoop *loop, NSString *mode, double t, double *next) {
  for (auto it = loop->_timers->begin(); it != loop->_timers->end();) {
    NSTimer *timer = (NSTimer *)it->item;
    if (![timer isValid]) {
      [it->item release];
      [it->mode release];
      it = loop->_timers->erase(it);
      continue;
    }
    if (runsIn(it->mode, mode)) {
      double when = [[timer fireDate] timeIntervalSinceReferenceDate];
      if (when <= t) return [timer retain];
      *next = std::min(*next, when);
    }
    ++it;
  }
  return nil;
}

// The signalled source of lowest order that runs in mode, retained, or nil.
MNRunLoopSource *takeSignalledSource(MNRunLoop *loop, NSString *mode) {
  MNRunLoopSource *best = nil;
  for (Entry &e : *loop->_sources) {
    MNRunLoopSource *s = (MNRunLoopSource *)e.item;
    if (!runsIn(e.mode, mode) || !s->_state->signalled.load()) continue;
    if (!best || s->_state->order < best->_state->order) best = s;
  }
  if (best) best->_state->signalled.store(false);
  return [best retain];
}

bool modeIsEmpty(MNRunLoop *loop, NSString *mode) {
  for (Entry &e : *loop->_sources) {
    if (runsIn(e.mode, mode)) return false;
  }
  for (Entry &e : *loop->_timers) {
    if (runsIn(e.mode, mode) && [(NSTimer *)e.item isValid]) return false;
  }
  return true;
}

void removeTimerLocked(MNRunLoop *loop, id timer, NSString *mode, bool all) {
  for (auto it = loop->_timers->begin(); it != loop->_timers->end();) {
    if (it->item == timer && (all || [it->mode isEqualToString:mode])) {
      [it->item release];
      [it->mode release];
      it = loop->_timers->erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

CFRunLoopRef CFRunLoopGetCurrent(void) {
  pthread_once(&gLoopKeyOnce, makeLoopKey);
  MNRunLoop *loop = (MNRunLoop *)pthread_getspecific(gLoopKey);
  if (!loop) {
    loop = [[MNRunLoop alloc] init];
    pthread_setspecific(gLoopKey, loop);
  }
  return (CFRunLoopRef)loop;
}

CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode modeName, CFTimeInterval seconds,
                                      Boolean returnAfterSourceHandled) {
  MNRunLoop *loop = (MNRunLoop *)CFRunLoopGetCurrent();
  NSString *mode = canonicalMode(modeName);
  const double deadline = now() + std::max(0.0, seconds);
  std::unique_lock<std::mutex> hold(*loop->_mutex);
  for (;;) {
    if (loop->_stopPending) {
      loop->_stopPending = false;
      return kCFRunLoopRunStopped;
    }
    if (modeIsEmpty(loop, mode)) return kCFRunLoopRunFinished;
    loop->_wakePending = false;

    double next = deadline;
    if (NSTimer *timer = takeDueTimer(loop, mode, now(), &next)) {
      hold.unlock();
      // Timers may autorelease; a tap thread has no pool of its own.
      NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
      const double due = [[timer fireDate] timeIntervalSinceReferenceDate];
      [timer fire];
      // GNUstep's -fire leaves a repeating timer's date alone (its NSRunLoop
      // moves it): move it to the next slot after now, or it stays due for
      // ever. A date the callout set itself is kept.
      if ([timer isValid] && [[timer fireDate] timeIntervalSinceReferenceDate] <= due) {
        const double step = std::max((double)[timer timeInterval], 1e-4);
        const double t = now();
        double at = due + step;
        if (at <= t) at += std::ceil((t - at) / step) * step;
        [timer setFireDate:[NSDate dateWithTimeIntervalSinceReferenceDate:at]];
      }
      [pool drain];
      hold.lock();
      if (![timer isValid]) removeTimerLocked(loop, timer, nil, true);
      [timer release];
      continue;
    }
    if (MNRunLoopSource *source = takeSignalledSource(loop, mode)) {
      hold.unlock();
      if ([source isValid]) [source perform];
      [source release];
      hold.lock();
      if (returnAfterSourceHandled) return kCFRunLoopRunHandledSource;
      continue;
    }
    double t = now();
    if (t >= deadline) return kCFRunLoopRunTimedOut;
    loop->_waiting = true;
    // Bounded so that a far deadline cannot overflow the clock's arithmetic.
    auto wait = std::chrono::duration<double>(std::min(std::min(next, deadline) - t, 1000.0));
    loop->_cv->wait_for(hold, wait, [loop] { return loop->_wakePending || loop->_stopPending; });
    loop->_waiting = false;
  }
}

void CFRunLoopRun(void) {
  for (;;) {
    CFRunLoopRunResult r = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e10, false);
    if (r == kCFRunLoopRunStopped || r == kCFRunLoopRunFinished) return;
  }
}

void CFRunLoopStop(CFRunLoopRef rl) {
  MNRunLoop *loop = loopOf(rl);
  std::lock_guard<std::mutex> hold(*loop->_mutex);
  loop->_stopPending = true;
  loop->_cv->notify_all();
}

void CFRunLoopWakeUp(CFRunLoopRef rl) { [loopOf(rl) wake]; }

Boolean CFRunLoopIsWaiting(CFRunLoopRef rl) {
  MNRunLoop *loop = loopOf(rl);
  std::lock_guard<std::mutex> hold(*loop->_mutex);
  return loop->_waiting;
}

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef src, CFRunLoopMode modeName) {
  MNRunLoop *loop = loopOf(rl);
  MNRunLoopSource *source = (MNRunLoopSource *)src;
  if (!source || ![source isValid]) return;
  NSString *mode = canonicalMode(modeName);
  {
    std::lock_guard<std::mutex> hold(*loop->_mutex);
    if (loop->_dead) return;
    for (Entry &e : *loop->_sources) {
      if (e.item == source && [e.mode isEqualToString:mode]) return;
    }
    loop->_sources->push_back(Entry{[source retain], [mode retain]});
    loop->_wakePending = true;
    loop->_cv->notify_all();
  }
  [source addLoop:loop];
  // An invalidation that raced with the addition must not leave it here.
  if (![source isValid]) [loop removeSource:source mode:nil all:true];
}

void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef src, CFRunLoopMode modeName) {
  [loopOf(rl) removeSource:(MNRunLoopSource *)src mode:canonicalMode(modeName) all:false];
}

Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef src, CFRunLoopMode modeName) {
  MNRunLoop *loop = loopOf(rl);
  NSString *mode = canonicalMode(modeName);
  std::lock_guard<std::mutex> hold(*loop->_mutex);
  for (Entry &e : *loop->_sources) {
    if (e.item == (id)src && runsIn(e.mode, mode)) return true;
  }
  return false;
}

void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef t, CFRunLoopMode modeName) {
  MNRunLoop *loop = loopOf(rl);
  NSTimer *timer = (NSTimer *)t;
  if (!timer || ![timer isValid]) return;
  NSString *mode = canonicalMode(modeName);
  std::lock_guard<std::mutex> hold(*loop->_mutex);
  if (loop->_dead) return;
  for (Entry &e : *loop->_timers) {
    if (e.item == timer && [e.mode isEqualToString:mode]) return;
  }
  loop->_timers->push_back(Entry{[timer retain], [mode retain]});
  loop->_wakePending = true;
  loop->_cv->notify_all();
}

void CFRunLoopRemoveTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode modeName) {
  MNRunLoop *loop = loopOf(rl);
  std::lock_guard<std::mutex> hold(*loop->_mutex);
  removeTimerLocked(loop, (id)timer, canonicalMode(modeName), false);
}

Boolean CFRunLoopContainsTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode modeName) {
  MNRunLoop *loop = loopOf(rl);
  NSString *mode = canonicalMode(modeName);
  std::lock_guard<std::mutex> hold(*loop->_mutex);
  for (Entry &e : *loop->_timers) {
    if (e.item == (id)timer && runsIn(e.mode, mode)) return true;
  }
  return false;
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source) {
  [(MNRunLoopSource *)source invalidate];
}

Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source) {
  return [(MNRunLoopSource *)source isValid];
}

CFIndex CFRunLoopSourceGetOrder(CFRunLoopSourceRef source) {
  return [(MNRunLoopSource *)source order];
}
