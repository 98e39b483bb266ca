// Inside the platform layer only: the class behind CGEventRef.
#pragma once
#import <Foundation/NSObject.h>
#include <CoreGraphics/CGEventTypes.h>

@interface MNCGEvent : NSObject {
 @public
  CGEventType _type;
  int16_t _subtype;
  int64_t _data1;
  int64_t _data2;
  CGEventFlags _flags;
  CGEventTimestamp _timestamp;
  bool _convertible;
}
@end

static inline MNCGEvent *MNEventObject(CGEventRef event) { return (MNCGEvent *)event; }
