// Regions beyond making and disposing of them: copies and comparison.

#include <QuickTime/QuickDraw.h>

#include <cstring>

void CopyRgn(RgnHandle srcRgn, RgnHandle dstRgn)
{
    if (srcRgn && *srcRgn && dstRgn && *dstRgn)
        (*dstRgn)->rgnBBox = (*srcRgn)->rgnBBox;
}

Boolean EqualRgn(RgnHandle rgnA, RgnHandle rgnB)
{
    if (!rgnA || !*rgnA || !rgnB || !*rgnB)
        return false;
    return std::memcmp(&(*rgnA)->rgnBBox, &(*rgnB)->rgnBBox, sizeof(Rect)) == 0;
}
