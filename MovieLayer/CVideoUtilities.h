#pragma once
// rurize::CVideoUtilities: helpers of the video side of the movie layer.

#include "CURL.h"

namespace rurize
{

class CVideoUtilities
{
public:
    // The empty video media: created on its own URL, "emptymedia:///emptyfile".
    class CEmptyMedia
    {
    public:
        static CURLRef getURL();
    };
};

} // namespace rurize
