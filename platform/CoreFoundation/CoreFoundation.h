// Core Foundation, as far as this system uses it. Every object of this layer
// is an Objective-C object, as toll-free bridging allows on macOS: CFRetain
// and CFRelease send retain and release, a CFStringRef is an NSString, a
// CFDictionaryRef an NSDictionary, a CFRunLoopTimerRef an NSTimer.
#pragma once
#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFRunLoop.h>
#include <CoreFoundation/CFMachPort.h>
