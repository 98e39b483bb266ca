#import <AppKit/AppKit.h>
#include <CoreGraphics/CoreGraphics.h>
#include <MNDriver/SessionEventStream.h>
#include <MNPrivate/Event.h>

#include <time.h>

namespace {
CGEventTimestamp uptimeNanoseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (CGEventTimestamp)ts.tv_sec * 1000000000u + (CGEventTimestamp)ts.tv_nsec;
}

MNCGEvent *checked(CGEventRef event) {
  if (!event) {
    fputs("CGEvent: NULL event\n", stderr);
    abort();
  }
  return MNEventObject(event);
}
}  // namespace

@implementation MNCGEvent
- (instancetype)init {
  if ((self = [super init])) {
    _timestamp = uptimeNanoseconds();
    _convertible = true;
  }
  return self;
}

- (NSString *)description {
  return [NSString stringWithFormat:@"<CGEvent type %u subtype %d data1 0x%llx data2 %lld>", _type,
                                    _subtype, (unsigned long long)_data1, (long long)_data2];
}
@end

CGEventRef CGEventCreate(CGEventSourceRef) { return (CGEventRef)[[MNCGEvent alloc] init]; }

CGEventRef CGEventCreateCopy(CGEventRef event) {
  MNCGEvent *from = checked(event);
  MNCGEvent *to = [[MNCGEvent alloc] init];
  to->_type = from->_type;
  to->_subtype = from->_subtype;
  to->_data1 = from->_data1;
  to->_data2 = from->_data2;
  to->_flags = from->_flags;
  to->_timestamp = from->_timestamp;
  to->_convertible = from->_convertible;
  return (CGEventRef)to;
}

CGEventType CGEventGetType(CGEventRef event) { return checked(event)->_type; }
void CGEventSetType(CGEventRef event, CGEventType type) { checked(event)->_type = type; }
CGEventTimestamp CGEventGetTimestamp(CGEventRef event) { return checked(event)->_timestamp; }
CGEventFlags CGEventGetFlags(CGEventRef event) { return checked(event)->_flags; }

CGEventRef MNEventCreateSystemDefined(int16_t subtype, int64_t data1, int64_t data2) {
  MNCGEvent *e = [[MNCGEvent alloc] init];
  e->_type = NSSystemDefined;
  e->_subtype = subtype;
  e->_data1 = data1;
  e->_data2 = data2;
  return (CGEventRef)e;
}

int16_t MNEventGetSubtype(CGEventRef event) { return checked(event)->_subtype; }
int64_t MNEventGetData1(CGEventRef event) { return checked(event)->_data1; }
int64_t MNEventGetData2(CGEventRef event) { return checked(event)->_data2; }
void MNEventSetData1(CGEventRef event, int64_t data1) { checked(event)->_data1 = data1; }
void MNEventSetConvertible(CGEventRef event, bool convertible) {
  checked(event)->_convertible = convertible;
}

@implementation NSEvent (MNCGEvent)
+ (NSEvent *)eventWithCGEvent:(CGEventRef)cgEvent {
  if (!cgEvent) return nil;
  MNCGEvent *e = MNEventObject(cgEvent);
  // Only the "other" kinds of event are modelled; they carry subtype and data.
  bool other = e->_type == NSAppKitDefined || e->_type == NSSystemDefined ||
               e->_type == NSApplicationDefined || e->_type == NSPeriodic;
  if (!e->_convertible || !other) {
    [NSException
         raise:NSInvalidArgumentException
        format:@"Invalid parameter not satisfying: CGEvent type %u has no NSEvent form", e->_type];
  }
  return [NSEvent otherEventWithType:(NSEventType)e->_type
                            location:NSZeroPoint
                       modifierFlags:(NSUInteger)e->_flags
                           timestamp:(NSTimeInterval)e->_timestamp / 1e9
                        windowNumber:0
                             context:nil
                             subtype:e->_subtype
                               data1:(NSInteger)e->_data1
                               data2:(NSInteger)e->_data2];
}
@end
