// libFuzzer target: any bytes as the green tone curve of a display profile, read for its gamma
// and rounded as the display gamma is.

#include "ImageSequence.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A copy of exactly the input's size, so that a read past it is caught.
    std::vector<std::uint8_t> element(data, data + size);
    (void)ImageSequenceRoundGamma(ImageSequenceCurveGamma(element.data(), element.size()));
    return 0;
}
