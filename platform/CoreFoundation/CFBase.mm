#import <Foundation/Foundation.h>
#include <CoreFoundation/CFBase.h>

#include <cstdio>
#include <cstdlib>

const CFAllocatorRef kCFAllocatorDefault = nullptr;
// Allocators are not modelled: any non-null token stands for the system one.
const CFAllocatorRef kCFAllocatorSystemDefault =
    reinterpret_cast<CFAllocatorRef>(&kCFAllocatorDefault);

CFTypeRef CFRetain(CFTypeRef cf) {
  if (!cf) {
    std::fputs("CFRetain called with NULL\n", stderr);
    std::abort();
  }
  return (CFTypeRef)[(id)cf retain];
}

void CFRelease(CFTypeRef cf) {
  if (!cf) {
    std::fputs("CFRelease called with NULL\n", stderr);
    std::abort();
  }
  [(id)cf release];
}

CFIndex CFGetRetainCount(CFTypeRef cf) { return (CFIndex)[(id)cf retainCount]; }
