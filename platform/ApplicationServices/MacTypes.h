// The basic Mac types that the Carbon-era interfaces of this layer speak in.
// Redeclaring a typedef with the same type is allowed, so another folder of
// the layer may name some of them as well.
#pragma once
#include <stdint.h>

typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef int64_t SInt64;
typedef unsigned char Boolean;

typedef SInt16 OSErr;
typedef SInt32 OSStatus;
typedef UInt32 FourCharCode;
typedef FourCharCode OSType;
typedef unsigned long ItemCount;
typedef unsigned long ByteCount;

enum {
  noErr = 0,
  paramErr = -50,
};
