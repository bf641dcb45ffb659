/*
 * Plain value types whose accessors normalise rectangles of negative width or height, so callers
 * get the lower edge and a non-negative extent.
 */
#pragma once
// Points, sizes and rectangles in Quartz's y-up coordinates.

#include <CoreGraphics/CGColorSpace.h>

struct CGPoint {
    CGFloat x, y;
};
struct CGSize {
    CGFloat width, height;
};
struct CGRect {
    CGPoint origin;
    CGSize size;
};

inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height)
{
    return CGRect { { x, y }, { width, height } };
}
// With origin.x 10 and width -4 this gives 6, and CGRectGetWidth gives 4.
inline CGFloat CGRectGetMinX(CGRect r)
{
    return r.size.width < 0 ? r.origin.x + r.size.width : r.origin.x;
}
inline CGFloat CGRectGetMinY(CGRect r)
{
    return r.size.height < 0 ? r.origin.y + r.size.height : r.origin.y;
}
inline CGFloat CGRectGetWidth(CGRect r)
{
    return r.size.width < 0 ? -r.size.width : r.size.width;
}
inline CGFloat CGRectGetHeight(CGRect r)
{
    return r.size.height < 0 ? -r.size.height : r.size.height;
}
bool CGRectEqualToRect(CGRect a, CGRect b);
