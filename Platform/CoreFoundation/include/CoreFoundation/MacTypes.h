/*
 * Defines the fixed-width integer, floating-point, character, string and result-code names that
 * Mac-style sources expect, with a few error constants and TRUE/FALSE, all as plain typedefs,
 * enums and macros usable from C and C++.
 */
#pragma once
// The basic scalar types of the Mac APIs our code is written against, at their x86-64 sizes.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef int64_t SInt64;
typedef float Float32;
typedef double Float64;
typedef UInt8 Byte;
typedef SInt8 SignedByte;
typedef unsigned char Boolean;
typedef UInt16 UniChar;
typedef UInt32 UTF32Char;
typedef UInt32 UniCharCount;
typedef SInt32 OSStatus;
typedef SInt16 OSErr;
typedef UInt32 FourCharCode;
typedef FourCharCode OSType;
typedef FourCharCode ResType;
typedef char* Ptr;
typedef Ptr* Handle;
// Signed and pointer-wide on x86-64 Linux, so storing one in an SInt32 or UInt32 can lose its
// upper bits.
typedef long Size;
// A Pascal string: byte 0 holds the length, leaving room for 255 characters.
typedef unsigned char Str255[256];
typedef unsigned char Str63[64];
typedef unsigned char Str31[32];
typedef unsigned char* StringPtr;
typedef const unsigned char* ConstStringPtr;
typedef const unsigned char* ConstStr255Param;
typedef SInt32 Fixed;
typedef UInt32 TextEncoding;

enum { noErr = 0 };
enum { paramErr = -50, memFullErr = -108, eofErr = -39, fnfErr = -43, unimpErr = -4, userCanceledErr = -128 };

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#ifdef __cplusplus
}
#endif
