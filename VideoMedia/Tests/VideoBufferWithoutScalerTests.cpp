// A process that never entered the movie toolbox has no '2vuy' scaler: scaling says so, leaves
// the copy invalid, and no buffer counts itself among the scaler's owners.

#include "OutputLogCapture.h"
#include "ZRKNVideoBuffer.h"

#include <CoreServices/MacMemory.h>

#include <gtest/gtest.h>

namespace
{

using VideoBufferWithoutScalerTest = OutputLogCapture;

TEST_F(VideoBufferWithoutScalerTest, ScalingSaysTheScalerIsMissingAndCountsNoOwner)
{
    ImageDescriptionHandle description = ZRKNVideoBuffer::imageDescriptionForPixelType('2vuy', 64, 48);
    auto buffer = ZRKNVideoBuffer::bufferForImageDescription(description);
    DisposeHandle(reinterpret_cast<Handle>(description));
    ASSERT_TRUE(buffer);
    for (int attempt = 0; attempt < 2; ++attempt) {
        g_lines.clear();
        buffer->scaleBufferToWidth(32, 24 + attempt * 8);
        ASSERT_EQ(g_lines.size(), 1u);
        EXPECT_EQ(g_lines[0],
            "ZRKNVideoBuffer scaleBufferToWidth: Failed to open 'imdc' '2vuy' 'Mlvq' (required for scaling). "
            " "
            "Missing \"KVZ Uncompressed Codec\"?");
        EXPECT_FALSE(buffer->scaledBufferValid());
        EXPECT_EQ(ZRKNVideoBuffer::scaledCopyOwners(), 0);
    }
    // Letting it go takes nothing off a count it never joined.
    buffer.reset();
    EXPECT_EQ(ZRKNVideoBuffer::scaledCopyOwners(), 0);
}

} // namespace
