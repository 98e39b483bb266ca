// The Event Manager: a handler table for the one application event target,
// and a queue of application events that the main run loop empties, one
// event per pass.
#import <AppKit/AppKit.h>
#include <MNPrivate/EventQueue.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct OpaqueEventRef {
  struct Param {
    EventParamName name;
    EventParamType type;
    std::vector<unsigned char> bytes;
  };
  OSType eventClass;
  UInt32 eventKind;
  std::vector<Param> params;
};

namespace {

struct Handler {
  uintptr_t id;
  EventHandlerUPP proc;
  std::vector<EventTypeSpec> types;
  void *userData;
  // Both under the manager's lock.
  bool removed = false;
  unsigned calls = 0;  // calls under way

  bool wants(const OpaqueEventRef &e) const {
    for (const EventTypeSpec &t : types)
      if (t.eventClass == e.eventClass && t.eventKind == e.eventKind) return true;
    return false;
  }
};
using Chain = std::vector<std::shared_ptr<Handler>>;

// Where a dispatch stands in its chain; handed to each handler as its call ref.
struct CallPosition {
  const Chain *chain;
  size_t next;
  bool passedOn;  // the handler has handed the rest of the chain the event
};

struct Manager {
  std::mutex lock;
  std::condition_variable callEnded;
  Chain handlers;  // in install order
  uintptr_t nextId = 1;
  bool failArmed = false;
  unsigned failSkip = 0;
  OSStatus failStatus = noErr;

  std::deque<OpaqueEventRef *> queue;
  unsigned dispatching = 0;     // main thread only: events being handled now
  unsigned deferredDrains = 0;  // main thread only: drains that came while one ran
  std::thread::id dispatcher;   // the thread that calls the handlers
};

Manager &manager() {
  static Manager *m = new Manager;  // never destroyed: events may still be queued at exit
  return *m;
}

// The one application target; its address is all that identifies it.
char gApplicationTarget;

// Counts a call of a handler that is still installed, so that a removal on
// another thread can wait for it to end.
class CallGuard {
 public:
  explicit CallGuard(Handler &h) : h_(h) {
    Manager &m = manager();
    std::lock_guard<std::mutex> hold(m.lock);
    entered_ = !h_.removed;
    if (entered_) ++h_.calls;
  }
  ~CallGuard() {
    if (!entered_) return;
    Manager &m = manager();
    std::lock_guard<std::mutex> hold(m.lock);
    if (--h_.calls == 0) m.callEnded.notify_all();
  }
  bool entered() const { return entered_; }

 private:
  Handler &h_;
  bool entered_;
};

OSStatus walk(const Chain &chain, size_t from, EventRef event) {
  for (size_t i = from; i < chain.size(); ++i) {
    Handler &h = *chain[i];
    if (!h.wants(*event)) continue;
    CallGuard call(h);
    if (!call.entered()) continue;  // removed since the dispatch began
    CallPosition here{&chain, i + 1, false};
    OSStatus status = h.proc(reinterpret_cast<EventHandlerCallRef>(&here), event, h.userData);
    // After CallNextEventHandler the rest of the chain has had the event
    // already, whatever it answered.
    if (status != eventNotHandledErr || here.passedOn) return status;
  }
  return eventNotHandledErr;
}

void dispatch(OpaqueEventRef *event) {
  Chain chain;
  {
    Manager &m = manager();
    std::lock_guard<std::mutex> hold(m.lock);
    chain.assign(m.handlers.rbegin(), m.handlers.rend());  // newest first
    m.dispatcher = std::this_thread::get_id();
  }
  walk(chain, 0, event);
}

}  // namespace

// Takes one queued event per message on the main thread.
@interface MNApplicationEventPump : NSObject
+ (void)drainOne;
@end

@implementation MNApplicationEventPump
+ (void)drainOne {
  Manager &m = manager();
  if (m.dispatching) {
    // A handler runs the run loop: its event finishes first, then this one.
    ++m.deferredDrains;
    return;
  }
  OpaqueEventRef *event = nullptr;
  {
    std::lock_guard<std::mutex> hold(m.lock);
    if (m.queue.empty()) return;  // dropped by a reset
    event = m.queue.front();
    m.queue.pop_front();
    ++m.dispatching;
  }
  NSAutoreleasePool *pool = [NSAutoreleasePool new];
  @try {
    dispatch(event);
  } @finally {
    // A handler that raised hands its exception on to whoever runs the run
    // loop; the events behind it must still come. The pool stays for the
    // enclosing one to drain: it may hold the exception itself.
    delete event;
    {
      std::lock_guard<std::mutex> hold(m.lock);
      --m.dispatching;
    }
    for (; m.deferredDrains; --m.deferredDrains)
      [self performSelectorOnMainThread:@selector(drainOne) withObject:nil waitUntilDone:NO];
  }
  [pool release];
}
@end

EventTargetRef GetApplicationEventTarget(void) {
  return reinterpret_cast<EventTargetRef>(&gApplicationTarget);
}

OSStatus InstallEventHandler(EventTargetRef inTarget, EventHandlerUPP inHandler,
                             ItemCount inNumTypes, const EventTypeSpec *inList, void *inUserData,
                             EventHandlerRef *outRef) {
  if (inTarget != GetApplicationEventTarget() || !inHandler || (inNumTypes && !inList))
    return paramErr;
  auto h = std::make_shared<Handler>();
  h->proc = inHandler;
  h->types.assign(inList, inList + inNumTypes);
  h->userData = inUserData;
  Manager &m = manager();
  {
    std::lock_guard<std::mutex> hold(m.lock);
    if (m.failArmed) {
      if (m.failSkip == 0) {
        m.failArmed = false;
        return m.failStatus;
      }
      --m.failSkip;
    }
    h->id = m.nextId++;
    m.handlers.push_back(h);
  }
  // A counter, not an address: a stale reference can never name a newer handler.
  if (outRef) *outRef = reinterpret_cast<EventHandlerRef>(h->id);
  return noErr;
}

OSStatus RemoveEventHandler(EventHandlerRef inHandlerRef) {
  uintptr_t id = reinterpret_cast<uintptr_t>(inHandlerRef);
  Manager &m = manager();
  std::unique_lock<std::mutex> hold(m.lock);
  for (auto it = m.handlers.begin(); it != m.handlers.end(); ++it) {
    if ((*it)->id == id) {
      std::shared_ptr<Handler> h = *it;
      h->removed = true;
      m.handlers.erase(it);
      // Removed from another thread, as by a teardown there, while the main
      // thread calls it: its user data must outlive that call. On the
      // dispatching thread itself the call is one of ours and goes on.
      if (std::this_thread::get_id() != m.dispatcher)
        m.callEnded.wait(hold, [&] { return h->calls == 0; });
      return noErr;
    }
  }
  return paramErr;
}

OSStatus CallNextEventHandler(EventHandlerCallRef inCallRef, EventRef inEvent) {
  if (!inCallRef || !inEvent) return paramErr;
  CallPosition &at = *reinterpret_cast<CallPosition *>(inCallRef);
  at.passedOn = true;
  return walk(*at.chain, at.next, inEvent);
}

OSStatus GetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inDesiredType,
                           EventParamType *outActualType, ByteCount inBufferSize,
                           ByteCount *outActualSize, void *outData) {
  if (!inEvent) return paramErr;
  for (const OpaqueEventRef::Param &p : inEvent->params) {
    if (p.name != inName) continue;
    if (p.type != inDesiredType) return errAECoercionFail;
    if (outActualType) *outActualType = p.type;
    if (outActualSize) *outActualSize = p.bytes.size();
    if (outData) {
      if (inBufferSize < p.bytes.size()) return errAEBufferTooSmall;
      std::memcpy(outData, p.bytes.data(), p.bytes.size());
    }
    return noErr;
  }
  return eventParameterNotFoundErr;
}

OSType GetEventClass(EventRef inEvent) { return inEvent ? inEvent->eventClass : 0; }
UInt32 GetEventKind(EventRef inEvent) { return inEvent ? inEvent->eventKind : 0; }

namespace mnplatform {

void postApplicationEvent(UInt32 kind, const ProcessSerialNumber &psn) {
  auto *event = new OpaqueEventRef{kEventClassApplication, kind, {}};
  const auto *bytes = reinterpret_cast<const unsigned char *>(&psn);
  event->params.push_back(
      {kEventParamProcessID, typeProcessSerialNumber, {bytes, bytes + sizeof psn}});
  {
    Manager &m = manager();
    std::lock_guard<std::mutex> hold(m.lock);
    m.queue.push_back(event);
  }
  // Queued in the common modes, never run at once (platform/gnustep).
  [MNApplicationEventPump performSelectorOnMainThread:@selector(drainOne)
                                           withObject:nil
                                        waitUntilDone:NO];
}

unsigned pendingApplicationEvents() {
  Manager &m = manager();
  std::lock_guard<std::mutex> hold(m.lock);
  return unsigned(m.queue.size()) + m.dispatching;
}

void dropQueuedApplicationEvents() {
  std::deque<OpaqueEventRef *> dropped;
  {
    Manager &m = manager();
    std::lock_guard<std::mutex> hold(m.lock);
    dropped.swap(m.queue);
  }
  for (OpaqueEventRef *e : dropped) delete e;
}

void armInstallFailure(unsigned skip, OSStatus status) {
  Manager &m = manager();
  std::lock_guard<std::mutex> hold(m.lock);
  m.failArmed = true;
  m.failSkip = skip;
  m.failStatus = status;
}

void disarmInstallFailure() {
  Manager &m = manager();
  std::lock_guard<std::mutex> hold(m.lock);
  m.failArmed = false;
}

}  // namespace mnplatform
