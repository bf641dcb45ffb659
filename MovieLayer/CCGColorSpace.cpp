/*
 * Creates its Quartz colour space at construction and gives that reference back on destruction;
 * CGColorSpaceRelease accepts the null of a failed creation.
 */
#include "CCGColorSpace.h"

namespace rurize
{

CCGColorSpace::CCGColorSpace(float gamma)
    : m_space(gamma >= 1.76f && gamma <= 1.84f ? CGColorSpaceCreateDeviceRGB()
                                               : CGColorSpaceCreateWithName(kCGColorSpaceSRGB))
{
}

CCGColorSpace::~CCGColorSpace() noexcept(false)
{
    CGColorSpaceRelease(m_space);
}

} // namespace rurize
