#import <Foundation/NSAutoreleasePool.h>
#include <objc/objc-autoreleasepool.h>

void *objc_autoreleasePoolPush(void) { return [[NSAutoreleasePool alloc] init]; }

void objc_autoreleasePoolPop(void *pool) { [(NSAutoreleasePool *)pool drain]; }
