#pragma once
// How the C stand-ins hand a property value to a caller's buffer of *ioSize bytes. Each interface
// passes its own status for a buffer that is too small.

#include <CoreFoundation/MacTypes.h>

#include <cstddef>
#include <cstring>

// Copies size bytes of value to out and sets *ioSize to size; a null ioSize or out is paramErr
// (-50), a buffer smaller than the value answers tooSmall and writes nothing.
inline OSStatus copyPropertyOut(const void* value, UInt32 size, UInt32* ioSize, void* out, OSStatus tooSmall)
{
    if (!ioSize || !out)
        return paramErr;
    if (*ioSize < size)
        return tooSmall;
    if (size)
        std::memcpy(out, value, size);
    *ioSize = size;
    return noErr;
}

template <class T> OSStatus copyPropertyOut(const T& value, UInt32* ioSize, void* out, OSStatus tooSmall)
{
    return copyPropertyOut(&value, UInt32(sizeof(T)), ioSize, out, tooSmall);
}

// As many whole elements of values as fit; *ioSize becomes the bytes written.
template <class T>
OSStatus copyPropertyArrayOut(const T* values, std::size_t count, UInt32* ioSize, void* out)
{
    if (!ioSize || (!out && *ioSize))
        return paramErr;
    const std::size_t fit = *ioSize / sizeof(T);
    const std::size_t n = count < fit ? count : fit;
    if (n)
        std::memcpy(out, values, n * sizeof(T));
    *ioSize = UInt32(n * sizeof(T));
    return noErr;
}
