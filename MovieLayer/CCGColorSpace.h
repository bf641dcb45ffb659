#pragma once
// rurize::CCGColorSpace: holds one Quartz colour space, released with the holder.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <CoreGraphics/CGColorSpace.h>

namespace rurize
{

class CCGColorSpace;
using CCGColorSpaceRef = CSharedObjectRef<CCGColorSpace>;

class CCGColorSpace : public CSharedObject
{
public:
    // Takes over the caller's reference.
    explicit CCGColorSpace(CGColorSpaceRef space) noexcept
        : m_space(space)
    {
    }
    // Device RGB for a gamma from 1.76 to 1.84, otherwise (NaN included) sRGB.
    explicit CCGColorSpace(float gamma);
    ~CCGColorSpace() noexcept(false) override;

    // The holder's own reference.
    CGColorSpaceRef get() const noexcept { return m_space; }

private:
    CGColorSpaceRef m_space;
};

} // namespace rurize
