#pragma once
#include <stdint.h>

#ifdef __cplusplus
#define CF_EXTERN_C extern "C"
#else
#define CF_EXTERN_C extern
#endif

typedef const void *CFTypeRef;
typedef unsigned char Boolean;
typedef long CFIndex;
typedef unsigned long CFOptionFlags;
typedef const struct __CFString *CFStringRef;
typedef const struct __CFDictionary *CFDictionaryRef;
typedef const struct __CFArray *CFArrayRef;
typedef const struct __CFAllocator *CFAllocatorRef;

CF_EXTERN_C const CFAllocatorRef kCFAllocatorDefault;  // null, as on macOS
CF_EXTERN_C const CFAllocatorRef kCFAllocatorSystemDefault;

// Both take and give any object of this layer; CFRelease(NULL) is a fault on
// macOS and aborts here too.
CF_EXTERN_C CFTypeRef CFRetain(CFTypeRef cf);
CF_EXTERN_C void CFRelease(CFTypeRef cf);
CF_EXTERN_C CFIndex CFGetRetainCount(CFTypeRef cf);

#ifdef __OBJC__
#define CFSTR(s) ((CFStringRef) @s)
#endif
