// Mach ports, as far as this system uses them: the ports that event taps are
// made of. A port queues the messages sent to it until a run loop that holds
// its source takes them, one per pass, on the loop's thread.
#pragma once
#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFRunLoop.h>

typedef struct __CFMachPort *CFMachPortRef;

// Stops the port for good: queued messages are dropped and its source leaves
// every run loop.
CF_EXTERN_C void CFMachPortInvalidate(CFMachPortRef port);
CF_EXTERN_C Boolean CFMachPortIsValid(CFMachPortRef port);
// The port's run-loop source (one per port; each call returns it with one
// more reference for the caller), or null for an invalid port.
CF_EXTERN_C CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef allocator,
                                                             CFMachPortRef port, CFIndex order);
