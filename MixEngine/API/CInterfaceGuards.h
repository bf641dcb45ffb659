#pragma once
// How the C interface's functions run their bodies: a QZError becomes its status; any other
// exception meets noexcept and ends the program.

#include "QZError.h"

#include <CoreFoundation/MacTypes.h>

#include <new>

namespace qzapi
{

template <class Body> OSStatus Guarded(Body&& body) noexcept
{
    try {
        body();
        return 0;
    } catch (const QZError& error) {
        return error.mStatus;
    }
}

// The creation functions also turn an allocation failure into -108.
template <class Body> OSStatus GuardedCreation(Body&& body) noexcept
{
    try {
        body();
        return 0;
    } catch (const QZError& error) {
        return error.mStatus;
    } catch (const std::bad_alloc&) {
        return -108;
    }
}

} // namespace qzapi
