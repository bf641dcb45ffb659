#pragma once
// How a function of the C interface runs its body: a QZError becomes its status; any other
// exception meets noexcept and ends the program. Creation functions also turn an allocation
// failure into -108.

#include "QZError.h"

#include <MacTypes.h>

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
